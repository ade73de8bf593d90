// Kept out of the folder's unity batches: only a program that starts the
// registry links this file, and with it its own InitComponentLibrary.
#include "src/base/src/FactoryManager.h"

namespace Base {

void InitFactoryManager() {
    static Detail::CFactoryManager manager;
    static const int result = InitComponentLibrary(&manager);
    (void)result;
}

}  // namespace Base
