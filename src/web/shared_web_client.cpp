#include "web/shared_web_client.h"

#include <new>

namespace sigspam {
namespace {

WebClient*& Slot() {
  // Without a client every web query fails; the engine still classifies.
  static WebClient* client = new (std::nothrow) WebClient();
  return client;
}

}  // namespace

WebClient* SharedWebClient() { return Slot(); }

void DestroySharedWebClient() {
  WebClient*& client = Slot();
  delete client;
  client = nullptr;
}

}  // namespace sigspam
