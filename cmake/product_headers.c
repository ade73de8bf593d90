/* Anchor of the product code's precompiled C headers (sanitizer trees). */
