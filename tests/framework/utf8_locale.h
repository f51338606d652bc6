#pragma once
// Runs a scope in the C.UTF-8 locale, so that mbrtowc and wcrtomb see multibyte text.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

class Utf8Locale {
 public:
  Utf8Locale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    old_ = old ? old : "C";
    ok_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    EXPECT_TRUE(ok_) << "C.UTF-8 locale missing";
  }
  ~Utf8Locale() { std::setlocale(LC_ALL, old_.c_str()); }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  std::string old_;
  bool ok_ = false;
};
