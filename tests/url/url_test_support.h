// Helpers shared by the URL parser tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace url_test {

// A copy of `s` in a heap block of exactly its size, without a terminator, so that
// AddressSanitizer reports any read past the end of the input.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view s) : size_(s.size()), data_(new char[s.size()]) {
    if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace url_test
