#include "line_facts.h"


#include "audit_value.h"

namespace winapi_linux {

std::string EnrichedValue(std::string_view tail, std::string_view name) {
  for (std::size_t at = 0; (at = tail.find(name, at)) != std::string_view::npos; at += name.size()) {
    if ((at > 0 && tail[at - 1] != ' ') || tail.substr(at + name.size(), 1) != "=") continue;
    std::string_view value = tail.substr(at + name.size() + 1);
    value = value.substr(0, value.find(' '));
    return DecodeAuditValue(value);
  }
  return std::string();
}

bool SaysFailed(std::string_view line) {
  // The first "res=" decides, as the first one found from the start.
  if (line.find(" success=no ") != std::string_view::npos) return true;
  std::size_t res = line.find("res=");
  if (res == std::string_view::npos) return false;
  std::string_view value = line.substr(res + 4, 6);
  return value.substr(0, 6) == "failed" || value == "0" || value.substr(0, 2) == "0 " || value.substr(0, 2) == "0'";
}

}  // namespace winapi_linux
