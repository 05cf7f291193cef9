// The simulated modem's own command set: what a phone's modem answers on any
// AT channel whatever the reply table says. The reply table (reply_table.h)
// is asked first; a command line it does not know comes here.
//
// A command line begins with "AT" or "at" and holds basic commands one after
// the other ("ATE0V1") and extended ones separated by ';' ("AT+CSQ;+CGSN").
// Known:
//   E[n] V[n] Q[n] X[n] Z &F &C &D H   echo, verbose results, quiet, reset...
//   I[n]                                identification
//   +CGMI +CGMM +CGMR +CGSN (+GMI +GMM +GMR +GSN)   maker, model, revision, IMEI
//   +CPIN? +CSQ +CMEE +EUICC?           SIM state, signal, error reports, SIM status
// each also as a test form ("=?") where it has one. Results and information
// text follow V.250: "\r\nOK\r\n" and "\r\n<text>\r\n" with V1, "0\r" and
// "<text>\r\n" with V0, nothing with Q1; errors of the SIM are "+CME ERROR"
// as +CMEE chooses.
#pragma once

#include <string>

namespace simmodem {

// A channel's settings; they start as a phone's channels do (echo off, see
// kChannelDefaults) and change with E, V, Q, +CMEE, Z and &F.
struct AtSettings {
    bool echo = false;
    bool verbose = true;
    bool quiet = false;
    int cmee = 0;
};
inline constexpr AtSettings kChannelDefaults{};

// What the modem knows of the phone, for the channel asked.
struct AtFacts {
    std::string imei;  // of the SIM slot the channel serves
    std::string sim;   // that slot's state: "ready", "absent", "pin" or "puk"
    std::string csq;   // signal: "<rssi>,<ber>" as +CSQ reports it
};

// Identification, the same in ATI, +CGMI, +CGMM and +CGMR.
inline constexpr const char* kManufacturer = "SIMMODEM";
inline constexpr const char* kModelName = "SM6";
inline constexpr const char* kRevision = "SIMMODEM 6.0.3 build 20260105\r\nHW 1.0";

// True when `line` is a command line (it begins with "AT", either case).
bool is_command_line(const std::string& line);

// The bytes answering `line` (a command line), with `settings` changed as it says.
std::string at_execute(const std::string& line, AtSettings* settings, const AtFacts& facts);

// `line` with the command names in upper case (quoted strings kept): the form
// the reply table's rules are written in.
std::string upper_commands(const std::string& line);

}  // namespace simmodem
