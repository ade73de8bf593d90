// G.711 A-law and mu-law conversion between 16-bit linear PCM and 8-bit
// codes, in the shape of the ITU-T G.191 reference routines: n samples, an
// input array and an output array of 16-bit words. A code sits in the low
// byte of its word. Element k is read before element k is written, so the
// same array may serve as input and output. A count below 1 does nothing.
#pragma once

#include <cstdint>

void g711_alaw_encode(int n, const int16_t* linear, int16_t* codes);
void g711_alaw_decode(int n, const int16_t* codes, int16_t* linear);
void g711_ulaw_encode(int n, const int16_t* linear, int16_t* codes);
void g711_ulaw_decode(int n, const int16_t* codes, int16_t* linear);
