#pragma once
// Typed reading and writing of field values over parsed heads: numbers, comma lists, the
// charset of Content-Type, Referer or Origin, and whether a message carries a body.
#include <cstdint>
#include <string_view>
#include <utility>

#include "component/traffic_processing/helpers/exception.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/header.h"
#include "component/traffic_processing/protocollers/http/http_parser/common/request_header.h"
#include "component/uvo/types/string.h"
#include "component/uvo/types/vector.h"

namespace traffic_processing::protocollers::http::http_parser {

using FieldStrings = uvo::types::vector_t<uvo::types::string_t>;

// A field value that is not a number: "String to number cast error: , FieldName: <name>,
// FieldValue: <value>".
class HeaderFieldCastError : public uvo::ExceptionBase<HeaderFieldCastError, traffic_processing::Exception> {
 public:
  HeaderFieldCastError(std::string_view name, std::string_view value);
  HeaderFieldCastError* clone() const override { return new HeaderFieldCastError(*this); }
};

// Numbers.
// A decimal number of digits only, blanks around it ignored; anything else (a sign, an
// empty value, an overflow) throws HeaderFieldCastError.
std::uint64_t ParseFieldNumber(std::string_view value, std::string_view name);
// False when the field is absent or its first value is empty; else that value as a number.
bool GetFieldNumber(const IHeader& header, std::string_view name, std::uint64_t& number);
// RFC 9112 section 6.3: each Content-Length value is a list of digit runs; all of them, over
// all values, must be the same number. Anything else throws MalformedMessageError.
class ContentLengthReader {
 public:
  void Add(std::string_view value) {
    // Nearly every value is plain digits, too few to overflow: read here, the rest by AddList.
    if (value.size() - 1 < 19) {
      std::uint64_t number = 0;
      for (char c : value) {
        const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
        if (digit > 9) return AddList(value);
        number = number * 10 + digit;
      }
      return Take(number);
    }
    AddList(value);
  }
  bool present() const noexcept { return elements_ != 0; }
  std::uint64_t length() const noexcept { return length_; }
  // More than one element ("42, 42", or repeated fields): the message should carry it once.
  bool repeated() const noexcept { return elements_ > 1; }

 private:
  void AddList(std::string_view value);
  void Take(std::uint64_t number) {
    if (elements_ != 0 && number != length_) RefuseConflict();
    length_ = number;
    ++elements_;
  }
  [[noreturn]] static void RefuseConflict();

  std::uint64_t length_ = 0;
  std::size_t elements_ = 0;
};
// The reader over `values`: false when they are empty, else `length` receives the number.
bool ReadContentLength(const FieldValues& values, std::uint64_t& length);
// ReadContentLength over the head's "Content-Length" fields.
bool GetContentLength(const IHeader& header, std::uint64_t& length);
// Whether a "Content-Length" is present; an invalid one throws MalformedMessageError.
// Look-alikes such as "X-Content-Length" never frame a body.
bool HasContentLength(const IHeader& header);
// What "Transfer-Encoding" says about framing (RFC 9112 section 6.1): none, chunked as the
// final coding (and only once), or anything else. "Transfer-Coding" never frames a body.
enum class TransferCoding : std::uint8_t { kNone, kChunked, kOther };
TransferCoding GetTransferCoding(const IHeader& header);
// The length one Content-Length value gives; an invalid one throws MalformedMessageError.
std::uint64_t ParseContentLength(std::string_view value);
// Sets the field to the number in decimal.
void SetFieldNumber(IHeader& header, std::string_view name, std::uint64_t number);

// Token lists.
// The first separator outside double quotes (there is no escape), or `end`.
const char* FindListSeparator(const char* begin, const char* end, char separator) noexcept;
// The comma-separated entries, trimmed; empty entries are left out.
FieldValues SplitList(std::string_view list);
FieldValues SplitFieldValues(const FieldValues& values);
FieldStrings SplitFieldValueStrings(const FieldStrings& values);
FieldValues GetFieldTokens(const IHeader& header, std::string_view name);
bool HasFieldToken(const IHeader& header, std::string_view name, std::string_view token);
// Appends each item, preceded by ", " whenever `out` is not empty at that point.
void JoinFieldValues(const FieldValues& items, uvo::types::string_t& out);
void JoinFieldStrings(const FieldStrings& items, uvo::types::string_t& out);
// When some token is none of the allowed strings (compared exactly), appends the others to
// `out` as a list and answers true; otherwise answers false and leaves `out` alone.
bool KeepListedTokens(const FieldValues& tokens, const FieldStrings& allowed, uvo::types::string_t& out);

// Other fields.
uvo::types::string_t GetRefererOrOrigin(const IHeader& header);
uvo::types::string_t GetRefererOrOriginOrEmpty(const IHeader* header);

struct ContentType {
  std::string_view media_type;
  std::string_view charset;
};
ContentType ParseContentType(std::string_view text);
ContentType GetContentTypeCharset(const IHeader& header);

// Body rules.
bool RequestHasNoBody(const IRequestHeader& header);
bool ResponseHasNoBody(std::string_view request_method, std::uint16_t status);

// Trimming of TAB, LF, CR and space.
void TrimLeft(std::string_view& range) noexcept;
void TrimRight(std::string_view& range) noexcept;
void Trim(std::string_view& range) noexcept;
std::pair<const char*, std::size_t> TrimRange(const char* data, std::size_t size) noexcept;

}  // namespace traffic_processing::protocollers::http::http_parser
