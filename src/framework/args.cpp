#include "framework/app.h"

namespace okd::fw {

namespace {

// How an unexpected value is named in an argument error.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

const Json* find_arg(const InvokeMessage& m, const char* key) {
  if (!m.args.is_object()) return nullptr;
  auto it = m.args.find(key);
  return it == m.args.end() ? nullptr : &*it;
}

}  // namespace

std::string arg_error_text(std::string_view command, std::string_view key, std::string_view why) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += why;
  return text;
}

Result<std::string> arg_string(const InvokeMessage& m, const char* key) {
  const Json* v = find_arg(m, key);
  if (!v) return Failure{arg_error_text(m.name, key, std::string("missing required key ") + key)};
  if (!v->is_string())
    return Failure{
        arg_error_text(m.name, key, "invalid type: " + describe(*v) + ", expected a string")};
  return v->get<std::string>();
}

Result<bool> arg_bool(const InvokeMessage& m, const char* key) {
  const Json* v = find_arg(m, key);
  if (!v) return Failure{arg_error_text(m.name, key, std::string("missing required key ") + key)};
  if (!v->is_boolean())
    return Failure{
        arg_error_text(m.name, key, "invalid type: " + describe(*v) + ", expected a boolean")};
  return v->get<bool>();
}

}  // namespace okd::fw
