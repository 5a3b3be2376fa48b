/*
 * Turns error numbers into message texts, and POSIX failure values into those numbers. A failed
 * system call or name lookup is first translated by SocketCodeFromErrno or SocketCodeFromGai, and
 * the code is then looked up with ErrorText, which the exception classes also call when they are
 * built from a code alone. One constant table backs the lookups. The two translators treat unknown
 * input differently: the errno one gives 0, which the caller has to handle, while the other falls
 * back to a host error.
 */
#include "platform/net/neterrors.h"

#include <cerrno>
#include <netdb.h>
#include <unordered_map>

namespace net {

namespace {

// Wrapping the table in a function means it is built on the first lookup, so code that runs during
// static initialization elsewhere can already ask for a text. The language guarantees that
// concurrent first calls build it once.
const std::unordered_map<int, const char *> &Table()
{
    // The bracketed number is part of the literal and is not added by the lookup, so key and text
    // must be changed together. List a code once only: the map keeps a single entry per key and
    // drops a repeated one silently.
    static const std::unordered_map<int, const char *> table = {
        // Socket errors.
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
        {10067, "[10067] Too many processes"},
        {10068, "[10068] Too many users"},
        {10069, "[10069] Disc Quota Exceeded"},
        {10070, "[10070] Stale NFS file handle"},
        {10071, "[10071] Too many levels of remote in path"},
        {10091, "[10091] Network SubSystem is unavailable"},
        {10092, "[10092] WINSOCK DLL Version out of range"},
        {10093, "[10093] Successful WSASTARTUP not yet performed"},
        {10101, "[10101] Graceful shutdown in progress"},
        {11001, "[11001] Host not found"},
        {11002, "[11002] Non-Authoritative Host not found"},
        {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
        {11004, "[11004] Valid name, no data record of requested type"},
        // Socket layer.
        {57000, "Operation timed out"},
        {57001, "Operation has been canceled"},
        {57002, "Server property is required"},
        {57003, "Invalid Winsock version"},
        {57004, "Error resolving remote host"},
        {57005, "Service name is required"},
        {57006, "Invalid port number"},
        {57007, "Invalid URL"},
        {57008, "You have to connect to the server first"},
        {57009, "Server is busy"},
        {57010, "Connection closed by the server"},
        {57011, "Line is too long"},
        {57012, "Command line holds a line break or a NUL character"},
        {57013, "Empty reply from the server"},
        // Mail library.
        {57100, "The address of sender is required"},
        {57101, "At least one Recipient, CC or BCC must be entered"},
        {57102, "MailMessage property must be assigned"},
        {57103, "UserName property is required"},
        {57104, "Password property is required"},
        {57105, "IDs are different"},
        {57106, "This is a multipart message in MIME format"},
        {57107, "Unable to retrieve headers"},
        {57108, "Missing required field: Content-Type"},
        {57109, "Cannot find closing boundary"},
        {57110, "Cannot find boundary"},
        {57111, "Error decoding the attachment"},
        {57112, "Invalid address in the envelope"},
        {57113, "Too many lines in the server's reply"},
        {57114, "Message is shorter than its listed size"},
        {57115, "Message is longer than its listed size"},
        {57116, "Message headers are too long"},
        {57117, "Invalid number in the server's answer"},
        {57118, "The server replied before the end of the message text"},
        {57119, "Message is larger than the largest message accepted"},
        {57120, "Header lines of the mailbox exceed what one check reads"},
    };
    return table;
}

} // namespace

// Lets a caller tell a real entry from the fallback, since ErrorText returns a non-empty string
// for unknown codes too.
bool HasErrorText(int code) { return Table().count(code) != 0; }

// Returns a fresh string, so a caller or an error handler may rewrite the text without touching
// the table.
std::string ErrorText(int code)
{
    auto it = Table().find(code);
    if (it != Table().end())
        return it->second;
    // Keeps the number visible when there is no entry: 10023 gives "Error #10023", and an
    // untranslated errno passed on as 0 gives "Error #0".
    return "Error #" + std::to_string(code);
}

// Pass the errno value saved right after the failing call, as later calls may overwrite it. The
// mapping is not the table in reverse: 10067 and 10091, for example, have a text but no case here.
int SocketCodeFromErrno(int err)
{
    switch (err) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    // On Linux EAGAIN has the same value, so this case covers it as well; a separate EAGAIN label
    // would be a duplicate there and would not compile.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    // Writing to a connection whose other end is gone gives EPIPE rather than ECONNRESET. Both
    // share one code, so callers see a lost peer the same way whether a read or a write noticed
    // it.
    case EPIPE: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    // Zero means no match and is not a table key, so test for it before asking for a text. ENOMEM,
    // for example, ends here.
    default: return 0;
    }
}

// Call this only after getaddrinfo has failed: its success value 0 has no case and would come back
// as 11001, "Host not found".
int SocketCodeFromGai(int gaiError)
{
    switch (gaiError) {
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    case EAI_NODATA: return 11004;
    case EAI_NONAME: return 11001;
    // Shares 10055 with ENOBUFS, so running out of memory during a lookup reads as a local
    // shortage and not as a missing host.
    case EAI_MEMORY: return 10055;
    case EAI_FAMILY: return 10047;
    case EAI_SOCKTYPE: return 10044;
    case EAI_SERVICE: return 10022;
    // EAI_SYSTEM also lands here; the errno that goes with it is not looked at.
    default: return 11001;
    }
}

} // namespace net
