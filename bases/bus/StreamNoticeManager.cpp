#include "bases/bus/StreamNoticeManager.h"

namespace Manager {

IStreamNoticeManager* IStreamNoticeManager::Instance() {
    // Never destroyed: producer threads may still deliver frames while the
    // process exits.
    static Internal::CStreamNoticeManager* manager = new Internal::CStreamNoticeManager;
    return manager;
}

}  // namespace Manager
