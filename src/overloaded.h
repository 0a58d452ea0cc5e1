#pragma once
// One visitor made of several lambdas, one for each alternative of a variant: the way every
// variant in the host is visited.

namespace util {

template <class... F> struct overloaded : F... { using F::operator()...; };
template <class... F> overloaded(F...) -> overloaded<F...>;

} // namespace util
