// Anchor of the product code's precompiled headers (sanitizer trees).
