#include "web/web_query.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/engine_locks.h"
#include "storage/reply_decoding.h"
#include "web/shared_web_client.h"
#include "web/web_client.h"

namespace sigspam {
namespace {

// Guarded by the web-query lock; atomic only so that SuccessfulQueries may
// read it from anywhere.
std::atomic<int> g_successfulQueries{0};

// The decoded text of the current query. Kept between queries so that
// similar replies allocate nothing; guarded by the web-query lock.
std::string& DecodeBuffer() {
  static std::string* buffer = new std::string();
  return *buffer;
}

// Writes `line` after a line break, and flushes at each break.
void PrintLine(const char* line) {
  std::fputs("\n", stdout);
  std::fflush(stdout);
  std::fputs(line, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int QueryWeb(const char* url, std::string* text) {
  EngineLockGuard guard(EngineLockId::kWebQuery);
  text->clear();
  WebClient* client = SharedWebClient();
  if (client == nullptr) return 0;

  if (!client->WebQuery(url, text)) {
    // A query that Terminate cut short says nothing: the engine is going.
    if (client->interrupted()) return 0;
    PrintLine(client->errorText());
    if (g_successfulQueries.load(std::memory_order_relaxed) == 0) {
      PrintLine(
          "You may not be connected to the Internet or need to set the proxy "
          "with SetWebProxy function.");
    }
    return 0;
  }
  if (text->size() > kMaxQueryBodyLength) {
    PrintLine("Result of web query is too long");
    return 0;
  }
  std::string& decoded = DecodeBuffer();
  if (!DecodeReply(*text, &decoded)) return 0;
  text->assign(decoded.data(), strnlen(decoded.data(), decoded.size()));
  g_successfulQueries.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

int SuccessfulQueries() { return g_successfulQueries.load(std::memory_order_relaxed); }

}  // namespace sigspam
