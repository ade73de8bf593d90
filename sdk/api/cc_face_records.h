/* The argument record of video operation 46, the product's face
 * recogniser: what the core fills to add or delete one registered face.
 * Layouts are checked below: the product and the core are built apart. */
#ifndef SDK_API_CC_FACE_RECORDS_H
#define SDK_API_CC_FACE_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "sdk/api/cc_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An added face's entry holds the 708-byte face record (person id, feature
 * id, picture URL and MD5 texts of 64, 64, 512 and 64 bytes, then the
 * action), the picture and its length; a deleted face's entry holds the
 * feature id text and zeros. */
typedef struct cc_face_op_entry {
    const void* subject;
    const void* picture;
    int32_t length;
} cc_face_op_entry;

/* `count` entries at `entries`; action 1 add, 0 delete. */
typedef struct cc_face_op {
    const cc_face_op_entry* entries;
    int32_t count;
    int32_t action;
} cc_face_op;

#ifdef __cplusplus
} /* extern "C" */
#endif

CC_API_STATIC_ASSERT(offsetof(cc_face_op_entry, length) == 2 * sizeof(void*), "length after two pointers");
CC_API_STATIC_ASSERT(offsetof(cc_face_op, count) == sizeof(void*) && offsetof(cc_face_op, action) == sizeof(void*) + 4,
                     "count and action after the entries");

#endif /* SDK_API_CC_FACE_RECORDS_H */
