// Local sockets (libcutils), host stand-in.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_SOCKET_ENV_PREFIX "ANDROID_SOCKET_"
#define ANDROID_SOCKET_DIR "/dev/socket"

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
#define ANDROID_SOCKET_NAMESPACE_RESERVED 1    // ANDROID_SOCKET_DIR/<name>
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2  // <name> is a path

// The descriptor init created for the service socket `name`, passed in the
// environment as ANDROID_SOCKET_<name>; -1 if absent or not a descriptor.
int android_get_control_socket(const char* name);

// Connected socket of `type` (SOCK_STREAM, ...) or -1 with errno set.
int socket_local_client(const char* name, int namespace_id, int type);
// Bound socket of `type`, listening with a backlog of 4 for stream types, or -1.
int socket_local_server(const char* name, int namespace_id, int type);

#ifdef __cplusplus
}
#endif
