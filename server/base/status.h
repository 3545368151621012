// Outcome of an operation of the definitions server: success, or a message
// for the operator. Errors travel as values; nothing in the server throws
// across its own interfaces.
#ifndef SIGSPAM_SERVER_BASE_STATUS_H_
#define SIGSPAM_SERVER_BASE_STATUS_H_

#include <string>
#include <utility>

namespace sigspam::server {

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message, int item = -1) {
    Status s;
    s.ok_ = false;
    s.message_ = std::move(message);
    s.item_ = item;
    return s;
  }

  bool ok() const { return ok_; }
  const std::string& message() const { return message_; }
  // Index of the input item (import row) the error is about, or -1.
  int item() const { return item_; }

 private:
  bool ok_ = true;
  std::string message_;
  int item_ = -1;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_BASE_STATUS_H_
