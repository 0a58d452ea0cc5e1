// A document held in memory, handed out in pieces of a chosen size, optionally failing or
// claiming more bytes than it was asked for on a chosen read.
#pragma once

#include "scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace thumbs::testing {

class MemorySource final : public Source {
  public:
    enum class Fault { none, fails, overclaims };

    explicit MemorySource(std::string_view text, std::size_t piece = read_size,
                          Fault fault = Fault::none, std::size_t fault_at_read = 0)
        : text_(text), piece_(piece), fault_(fault), fault_at_read_(fault_at_read) {}

    ReadResult read(std::span<std::uint8_t> into) override {
        const std::size_t index = reads_++;
        const std::size_t count = std::min({into.size(), piece_, text_.size() - offset_});
        std::memcpy(into.data(), text_.data() + offset_, count);
        offset_ += count;
        if (fault_ != Fault::none && index == fault_at_read_) {
            if (fault_ == Fault::fails) return {false, count};
            return {true, into.size() + 1};
        }
        return {true, count};
    }

    [[nodiscard]] std::size_t handed_out() const { return offset_; }

  private:
    std::string_view text_;
    std::size_t piece_;
    Fault fault_;
    std::size_t fault_at_read_;
    std::size_t offset_ = 0;
    std::size_t reads_ = 0;
};

} // namespace thumbs::testing
