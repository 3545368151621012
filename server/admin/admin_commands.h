// The admin subcommands of sigspam-server. They work on the database
// directly (a running server notices their changes within its refresh
// interval), print what they did on standard output and their errors on
// standard error, and return the process exit code: 0 done, 1 refused or
// failed (nothing stored).
#ifndef SIGSPAM_SERVER_ADMIN_ADMIN_COMMANDS_H_
#define SIGSPAM_SERVER_ADMIN_ADMIN_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace sigspam::server {

struct ListOptions {
  int32_t after = 0;
  int64_t limit = -1;              // -1: all
  std::string format = "records";  // or "jsonl"
};

// Every later definition is numbered above the highest ID, and IDs end at
// 2,147,483,647: an explicit --id more than this far above the highest ID
// issued so far needs `force`, as one typo could use up the rest for good.
inline constexpr int64_t kMaxDefinitionIdJump = 1000000;

int AddDefinitionCommand(const std::string& database, const std::string& signature, int32_t id,
                         const std::string& date, const std::vector<int32_t>& attributes,
                         bool force);
int ImportDefinitionsCommand(const std::string& database, const std::string& file,
                             const std::string& format);
int ListDefinitionsCommand(const std::string& database, const ListOptions& options);
int RemoveDefinitionsCommand(const std::string& database, const std::vector<std::string>& ids);

int AddBlockedIpsCommand(const std::string& database, const std::vector<std::string>& addresses,
                         const std::string& date);
int ImportBlockedIpsCommand(const std::string& database, const std::string& file,
                            const std::string& format);
int ListBlockedIpsCommand(const std::string& database, const ListOptions& options);
// Each argument is a record ID or a dotted address.
int RemoveBlockedIpsCommand(const std::string& database, const std::vector<std::string>& items);

int SetOmissionsCommand(const std::string& database, const std::string& file,
                        const std::string& format);
int ListOmissionsCommand(const std::string& database, const std::string& format);

// The key is read from `keyFile`, or from standard input when it is empty
// or "-" (first line); never from the command line, where other users of
// the machine could read it.
int AddKeyCommand(const std::string& database, const std::string& name, const std::string& keyFile);
int RemoveKeyCommand(const std::string& database, const std::string& name);
int ListKeysCommand(const std::string& database);

int DatabaseStatsCommand(const std::string& database);

// Reads a whole file ("-" for standard input); false with a message.
bool ReadFileOrStandardInput(const std::string& path, std::string* text, std::string* error);

// Prints "sigspam-server: <command>: <message>" on standard error.
void PrintCommandError(const std::string& command, const std::string& message);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_ADMIN_ADMIN_COMMANDS_H_
