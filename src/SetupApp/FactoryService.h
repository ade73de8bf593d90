// The factory services' state that outlives the provisioning flows: the
// version text and the product identity handed over at start-up, and the
// stop of the factory servers on every QR-code reset. (The exchanges with
// the factory PC come with the setup services.)
#pragma once

#include <string>

namespace FactoryService {

// Logs "####Factory Server Stop by reset!" and clears the running flag; 0.
int StopServers();
bool ServersRunning();

void SetVersion(const char* version);
// Keeps the key id and the secret (the factory download derives its key
// from the secret).
void SetProductKey(const char* keyId, const char* secret);

std::string Version();
// The key id followed by the secret.
std::string ProductKey();
std::string Secret();

}  // namespace FactoryService
