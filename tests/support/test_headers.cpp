// Anchor of the test programs' precompiled headers.
