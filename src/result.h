#pragma once
// A value or the text of the error that kept it from being made: the one error shape of the
// platform seam and of the core's own fallible steps. Errors are values here; nothing throws.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// What a failed step says, as a sentence for the user (or for a log).
struct Failure {
    std::string text;
};

inline Failure failure(std::string text) {
    return Failure{std::move(text)};
}

template <class T> class [[nodiscard]] Result {
  public:
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Failure failed) : state_(std::in_place_index<1>, std::move(failed.text)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when not ok().
    const std::string& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, std::string> state_;
};

// A step that makes nothing: done, or the text of why not.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failed) : error_(std::move(failed.text)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }

    // Only when not ok().
    const std::string& error() const { return *error_; }

  private:
    std::optional<std::string> error_;
};
