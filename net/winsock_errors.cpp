/*
 * Translates errno values into the numbered socket errors and turns those numbers into display
 * text, each by a linear scan over a fixed table. The errno table folds several errno values onto
 * one number, and the text table is keyed by number, with 10000 standing for "no error". An errno
 * with no pair passes through unchanged, so winsock_error_text then finds no row for it and builds
 * its text from the C library.
 */
#include "net/winsock_errors.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace kavox {

namespace {

// One errno value and the numbered error it is reported as.
struct ErrnoPair {
    int err;
    int code;
};

// Several errno values share a number: EACCES and EPERM give 10013, EMFILE and ENFILE 10024,
// ECONNRESET and EPIPE 10054, ENOBUFS and ENOMEM 10055, so a number cannot be turned back into a
// single errno.
constexpr ErrnoPair kErrnoTable[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},
    {ENOMEM, 10055},       {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
    {EUSERS, 10068},       {EDQUOT, 10069},          {ESTALE, 10070},
    {EREMOTE, 10071},
};

struct CodeText {
    int code;
    const char* text;
};

// Each text carries its number in brackets, except the 10000 row, which reads "[0]" because
// winsock_error_text looks up 0 under 10000.
constexpr CodeText kTextTable[] = {
    {10000, "[0] No Error"},
    {10004, "[10004] Interrupted system call"},
    {10009, "[10009] Bad file number"},
    {10013, "[10013] Permission denied"},
    {10014, "[10014] Bad address"},
    {10022, "[10022] Invalid argument"},
    {10024, "[10024] Too many open files"},
    {10035, "[10035] Operation would block"},
    {10036, "[10036] Operation now in progress"},
    {10037, "[10037] Operation already in progress"},
    {10038, "[10038] Socket operation on non-socket"},
    {10039, "[10039] Destination address required"},
    {10040, "[10040] Message too long"},
    {10041, "[10041] Protocol wrong type for socket"},
    {10042, "[10042] Bad protocol option"},
    {10043, "[10043] Protocol not supported"},
    {10044, "[10044] Socket type not supported"},
    {10045, "[10045] Operation not supported on socket"},
    {10046, "[10046] Protocol family not supported"},
    {10047, "[10047] Address family not supported by protocol family"},
    {10048, "[10048] Address already in use"},
    {10049, "[10049] Can't assign requested address"},
    {10050, "[10050] Network is down"},
    {10051, "[10051] Network is unreachable"},
    {10052, "[10052] Net dropped connection or reset"},
    {10053, "[10053] Software caused connection abort"},
    {10054, "[10054] Connection reset by peer"},
    {10055, "[10055] No buffer space available"},
    {10056, "[10056] Socket is already connected"},
    {10057, "[10057] Socket is not connected"},
    {10058, "[10058] Can't send after socket shutdown"},
    {10059, "[10059] Too many references, can't splice"},
    {10060, "[10060] Connection timed out"},
    {10061, "[10061] Connection refused"},
    {10062, "[10062] Too many levels of symbolic links"},
    {10063, "[10063] File name too long"},
    {10064, "[10064] Host is down"},
    {10065, "[10065] No Route to Host"},
    {10066, "[10066] Directory not empty"},
    {10068, "[10068] Too many users"},
    {10069, "[10069] Disc Quota Exceeded"},
    {10070, "[10070] Stale NFS file handle"},
    {10071, "[10071] Too many levels of remote in path"},
    {10091, "[10091] Network SubSystem is unavailable"},
    {10092, "[10092] WINSOCK DLL Version out of range"},
    {10093, "[10093] Successful WSASTARTUP not yet performed"},
    {11001, "[11001] Host not found"},
    {11002, "[11002] Non-Authoritative Host not found"},
    {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "[11004] Valid name, no data record of requested type"},
};
// Pins the row count, so adding or dropping a text row without updating this check fails to
// compile.
static_assert(std::size(kTextTable) == 50);

} // namespace

int winsock_error_from_errno(int err) {
    // Zero is success and stays 0 rather than being looked up.
    if (err == 0)
        return 0;
    // EWOULDBLOCK is tested apart from the table because on some systems it differs from EAGAIN;
    // either one comes out as 10035.
    if (err == EWOULDBLOCK)
        return 10035;
    for (const ErrnoPair& p : kErrnoTable)
        if (p.err == err)
            return p.code;
    // An errno with no pair, ENOENT for one, comes back as it is.
    return err;
}

std::string winsock_error_text(int code) {
    // 0 is stored under 10000, so winsock_error_text(0) and winsock_error_text(10000) both give
    // "[0] No Error".
    int key = code == 0 ? 10000 : code;
    for (const CodeText& t : kTextTable)
        if (t.code == key)
            return t.text;
    // Fallback for numbers not in the table: the number in brackets, then strerror's wording for
    // it, then a fixed suffix, so an unpaired errno such as ENOENT gets the C library's text.
    return "[" + std::to_string(code) + "] " + std::strerror(code) + " Say what?";
}

} // namespace kavox
