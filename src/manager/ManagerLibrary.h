// Registration of the manager library's components.
#pragma once

// Registers, once, the factories of "Manager::IUserManager" and
// "Manager::IConfigManager" with the component registry (the registry must
// be set in its holder). Passes its argument through.
int InitManagerLibrary(int previous);
