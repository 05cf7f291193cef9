// Commands 10 (microphone: loopback, recording and its PCM read-back) and 11
// (playback), through the audio control pipe.
#pragma once

// The PCM read-back: the capture file the audio service writes, the bytes one
// record request delivers, and how long the daemon waits for them.
inline constexpr int kPcmBytes = 1600;
inline constexpr int kPcmChunk = 400;
inline constexpr int kPcmWaitMs = 3000;

int testAudioIN(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int testAudioOUT(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
