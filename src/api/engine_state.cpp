#include "api/engine_state.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "api/engine_locks.h"
#include "update/service_config.h"
#include "web/web_client.h"

namespace sigspam {

EngineState::EngineState() {
  std::memset(serviceKey, 0, sizeof(serviceKey));
  std::memcpy(serviceKey, kDefaultServiceKey, sizeof(kDefaultServiceKey));
  std::memset(urlTemplates, 0, sizeof(urlTemplates));
  for (int i = 0; i < kUrlTemplateCount; ++i) {
    std::strncpy(urlTemplates[i], DefaultUrlTemplate(i), kUrlTemplateSize - 1);
  }
  std::memset(logFilePath, 0, sizeof(logFilePath));
  std::memcpy(logFilePath, kLogFileName, sizeof(kLogFileName));
  // Without a client every web query fails; the engine still classifies.
  webClient = new (std::nothrow) WebClient();
}

// Never runs in practice (the state outlives the process's static
// destructors), but keeps ownership explicit.
EngineState::~EngineState() = default;

EngineState& Engine() {
  // Leaked on purpose: worker threads and host threads may still touch the
  // state while static destructors run at process exit.
  static EngineState* state = new EngineState();
  return *state;
}

namespace {

std::mutex g_resultTextMutex;
char* g_resultText = nullptr;

}  // namespace

const char* StoreResultText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  std::lock_guard<std::mutex> lock(g_resultTextMutex);
  std::free(g_resultText);
  g_resultText = copy;
  return copy;
}

void ReleaseResultText() {
  std::lock_guard<std::mutex> lock(g_resultTextMutex);
  std::free(g_resultText);
  g_resultText = nullptr;
}

void SetIdRange(int32_t maxDefinitionId, int32_t minDefinitionId, int32_t maxIpId,
                int32_t minIpId) {
  EngineState& state = Engine();
  EngineLockGuard guard(EngineLockId::kIdRange);
  if (maxDefinitionId != -1) state.maxDefinitionId = maxDefinitionId;
  if (minDefinitionId != -1) state.minDefinitionId = minDefinitionId;
  if (maxIpId != -1) state.maxIpId = maxIpId;
  if (minIpId != -1) state.minIpId = minIpId;
}

}  // namespace sigspam
