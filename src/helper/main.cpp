// mervane-ptsl-helper: keeps one Pro Tools scripting connection open and serves newline-delimited
// JSON on stdin/stdout, one object per line.
//
// Requests (stdin), other members ignored, first of duplicate keys counts:
//   {"op":"run","id":S,"session_id":S,"timeout_ms":N,"commands":[{"command":S,"json_request":S},...]}
//   {"op":"prewarm","id":S}  {"op":"cancel","id":S}  {"op":"ping","id":S}  {"op":"quit"}
// Events (stdout), fixed key order, no spaces:
//   {"event":"hello","protocol":1,"pid":N}                       first, once
//   {"event":"error","id":S,"message":S}                         malformed request, missing id,
//                                                                missing commands, command without
//                                                                a name, unknown op
//   {"event":"pong","id":S}
//   {"event":"prewarmed","id":S,"ready":B,"client_created":B,"connect_ms":F,"duration_ms":F}
//   {"event":"result","id":S,"outcome":S,"sent":B,"exit_code":N,"stdout":S,"stderr":S,
//    "duration_ms":F,"client_created":B,"connect_ms":F}
// A cancel of a queued job answers at once with a result without connect_ms. Jobs run one at a
// time in arrival order; match answers by id. stdout/stderr of a result hold exactly what ptslcmd
// prints for the same commands. Options: --address host:port (LUMERET_PTSL_ADDRESS when set, else
// localhost:31416), --idle-check-ms N (3000), --ready-timeout-ms N (3000).

#include "helper/HelperEntry.h"

int main(int argc, char** argv) {
    return lumeret::helper::helperMain(argc, argv);
}
