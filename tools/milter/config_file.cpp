/*
 * Reads and writes the milter's `key = value` configuration through CLI11's Config interface.
 * from_config turns each line that is neither blank nor a comment into one ConfigItem with a
 * single input, and to_config writes each configurable long option that holds a value back in the
 * same form.
 */
#include "config_file.h"

namespace sigspam::milter {
namespace {

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r");
  // end is found whenever begin is, so end - begin + 1 is the kept length; a line of only blanks
  // gives "".
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::vector<CLI::ConfigItem> KeyValueConfig::from_config(std::istream& input) const {
  std::vector<CLI::ConfigItem> items;
  std::string line;
  for (int number = 1; std::getline(input, line); ++number) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    // A line without "=", or with nothing before it, gets an empty key and is refused; an empty
    // value ("key =") is accepted as one empty input.
    const std::string key = equals == std::string::npos ? "" : Trimmed(line.substr(0, equals));
    if (key.empty()) {
      throw CLI::ConfigError("configuration line " + std::to_string(number) +
                             ": expected \"key = value\", got \"" + line + "\"");
    }
    std::string value = Trimmed(line.substr(equals + 1));
    // Only a pair of quotes around the whole value is removed: "\" a \"" gives " a ", while a lone
    // quote stays.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    CLI::ConfigItem item;
    item.name = key;
    item.inputs = {value};
    items.push_back(std::move(item));
  }
  return items;
}

std::string KeyValueConfig::to_config(const CLI::App* app, bool defaultAlso, bool /*description*/,
                                      std::string /*prefix*/) const {
  std::string out;
  for (const CLI::Option* option : app->get_options()) {
    if (option->get_lnames().empty() || !option->get_configurable()) continue;
    std::string value = CLI::detail::join(option->reduced_results(), ",");
    // With defaults requested, an option with no result falls back to its captured default; one
    // empty in both is left out.
    if (value.empty() && defaultAlso) value = option->get_default_str();
    if (value.empty()) continue;
    out += option->get_lnames()[0] + " = " + value + "\n";
  }
  return out;
}

}  // namespace sigspam::milter
