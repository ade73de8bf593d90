/* The library's public header compiled as C: it must stay plain C, with the
 * records laid out as the C++ side sees them. */
#include "cloudstream/include/brook_stream.h"

size_t BrookStreamRecordSizeInC(int which);

size_t BrookStreamRecordSizeInC(int which) {
    switch (which) {
        case 0:
            return sizeof(StreamAppConfig);
        case 1:
            return sizeof(StreamCallbackParam);
        default:
            return sizeof(RelayAssignResult);
    }
}
