// Bridge requests are outside input: any path and body must give a request or a 400 answer
// whose body is a JSON string, and never crash or overflow the stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the path after "/ipc/", the rest the body.
  const auto split = input.find('\n');
  const auto target = input.substr(0, split);
  const auto body = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  const auto request = shell::read_bridge_request(target, body);
  if (request) {
    if (!request->args.is_object()) __builtin_trap();
    (void)request->args.dump();  // writing recurses once per level
    const auto answer = shell::write_bridge_answer(shell::json_answer(request->args));
    if (answer.status != 200) __builtin_trap();
    return 0;
  }
  const auto& refusal = request.error();
  if (refusal.status != 400) __builtin_trap();
  const auto text = shell::Json::parse(refusal.body.first, nullptr, false);
  if (!text.is_string()) __builtin_trap();
  const auto answer = shell::write_bridge_answer(std::unexpected(text.get<std::string>()));
  if (answer.status != 400 || !shell::Json::parse(answer.body.first, nullptr, false).is_string()) {
    __builtin_trap();
  }
  return 0;
}
