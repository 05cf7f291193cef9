// The audio cases: the two voice loops of the modem, the receiver, the
// headset jack and key, the FM radio; the audio control pipe and the modem's
// loop commands they use.
#pragma once

// Case handlers: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up).
int test_mainloop_start(void);   // id 9: microphone to speaker through the modem
int test_assisloop_start(void);  // id 10: microphone to receiver through the modem
int test_receiver_start(void);   // id 12: the test sample played on the receiver
int test_headset_start(void);    // id 13: headset loop, three key changes pass
int test_fm_start(void);         // id 18: seek from 87.5 MHz, pass at -105..-1 dBm

// The audio control pipe "/dev/pipe/mmi.audio.ctrl": opened, written in one
// write, closed, per command. A full pipe (EAGAIN, EINTR) is written again for
// about a second. The bytes written, the failed write's result, or -1 when the
// pipe cannot be opened or stays full; every failure is logged.
int SendAudioTestCmd(const char* data, int len);

// The modem's voice loop on modem channel 0, "AT+SPVLOOP=en,mode,vol,type,
// format,delay" with vol at most 9, and its device change "AT+SPVLOOP=4,,,,,,
// out,in". The exchange's result; the cases do not look at it.
int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay);
int at_cmd_change_outindevice(int out, int in);

// Workers. receiver_thread's argument is the output route (1, the receiver).
void* receiver_thread(void* route);
void* headset_check_thread(void* unused);
void* fm_start(void* unused);

// The FM case's headset switch node: 1 opens it (refused when open), 2 reads
// the state into *out, 0 closes it. 0, or -1 with a log line.
int fm_check_headset(int cmd, int* out);
