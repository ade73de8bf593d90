// Setup over the local network and the QR code: the access-point exchange
// as the rest of the core asks about it.
#pragma once

// 1 while the access-point setup waits for its first datagram, else 0.
int IsApModeWaiting();
