// zavh_agent_lifetime.cpp - the agent's start and end, shared by both builds.
#include "kvagent/zavh_agent_lifetime.h"

#include "comm/zavgc.h"
#include "share/zavgtrc.h"
#include "trace/kernel/zavgras.h"

void zavRegisterAgentTrace() {
  const std::string options = zavRasOptions("kazkv_agent");
  ZAVGINITTRACE("kazkv_agent", options.c_str(), &my_ras_handle);
}

ZAV_AgentStartFailure zavAgentStartFailure(const ZAV_EXception& e) {
  // The exception wrote its error record; the text is for the operator.
  const char* what = *e.getMessage() ? e.getMessage() : "the product's inventory could not be read";
  return {what, e.getId()};
}

void zavAnnounceAgent(ZAV_AGeNT& agent, const char* module) {
  if (const int rc = agent.getCommunications()->agentUpNotification(nullptr); rc != 0) {
    zavLogError(module, 0, static_cast<uint16_t>(rc), __LINE__, 2);
  }
}

void zavEndAgent(std::unique_ptr<ZAV_AGeNT> agent) {
  if (agent != nullptr) agent->process(ZAV_REQ_TERMINATE, 0, nullptr);
  ZAVGFLUSHTRACE();
}
