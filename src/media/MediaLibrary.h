// Registration of the media library's component.
#pragma once

// Registers, once, the factory of "Media::IMedia" with the component
// registry (the registry must be set in its holder). Passes its argument
// through.
int InitMediaLibrary(int previous);
