// The milter's configuration file: one `key = value` per line, the keys
// being the long option names without "--"; blank lines and lines starting
// with "#" are ignored. A value may be put in double quotes to keep
// leading or trailing blanks. Options given on the command line override
// the file's.
#ifndef SIGSPAM_TOOLS_MILTER_CONFIG_FILE_H_
#define SIGSPAM_TOOLS_MILTER_CONFIG_FILE_H_

#include <CLI/CLI.hpp>
#include <istream>
#include <string>
#include <vector>

namespace sigspam::milter {

class KeyValueConfig : public CLI::Config {
 public:
  // Throws CLI::ConfigError naming the line of a line without "=" or key.
  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override;
  // The options that were given, in the same form (for --help's sake).
  std::string to_config(const CLI::App* app, bool defaultAlso, bool writeDescription,
                        std::string prefix) const override;
};

}  // namespace sigspam::milter

#endif  // SIGSPAM_TOOLS_MILTER_CONFIG_FILE_H_
