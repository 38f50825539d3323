#include "checkin/leading_number.h"

#include <charconv>
#include <string>

namespace tavirel::checkin {

double LeadingNumber(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  std::size_t end = start;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  bool digits = false;
  bool point = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;
  // from_chars takes no '+' and no bare trailing point; both read the same without them.
  std::string number(text.substr(start, end - start));
  if (number.front() == '+') number.erase(0, 1);
  if (number.back() == '.') number.pop_back();
  double value = 0;
  const auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc()) return 0;  // out of the range of a double
  return value;
}

}  // namespace tavirel::checkin
