/*
 * sigspam: signature-based anti-spam engine.
 *
 * The engine is a shared library with a flat C interface. A host program
 * configures it with the setters below, starts the update service once with
 * UpdateDefinitions, classifies messages with the IsSpam family, and calls
 * Terminate last.
 *
 * Conventions
 *  - Texts are NUL-terminated byte strings, one byte per character
 *    (Windows-1252). A null pointer where a text is expected counts as an
 *    empty text, except where a function says it refuses it.
 *  - No function throws or ends the process. Failures are reported through
 *    return values and the text that GetLastErrorDescription returns.
 *  - Setters are meant to be called before UpdateDefinitions, from one thread.
 *  - The classification calls may come from several threads at once; they
 *    run in parallel and wait only for updates of the definitions. The text
 *    returned by NormalizeEmail is owned by the engine and replaced by the
 *    same thread's next IsSpam, IsSpamByMime or NormalizeEmail call.
 */
#ifndef SIGSPAM_H_
#define SIGSPAM_H_

#if defined(_WIN32) && !defined(_WIN64)
#define SIGSPAM_CALL __stdcall
#else
#define SIGSPAM_CALL
#endif

/* On Windows the DLL's module-definition file names the exports (with their
 * ordinals), so the functions carry no dllexport. */
#if defined(_WIN32) && defined(SIGSPAM_BUILDING_LIBRARY)
#define SIGSPAM_API
#elif defined(_WIN32)
#define SIGSPAM_API __declspec(dllimport)
#elif defined(SIGSPAM_BUILDING_LIBRARY)
#define SIGSPAM_API __attribute__((visibility("default")))
#else
#define SIGSPAM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the texts the setters accept, and the room GetLastErrorDescription
 * needs. A longer text is refused (SetURLs, SetWebProxy, SetOutputDirectory)
 * or cut (SetKey). */
#define SIGSPAM_MAX_KEY_LENGTH 255
#define SIGSPAM_MAX_URL_LENGTH 1023
#define SIGSPAM_MAX_PROXY_LENGTH 1023
#define SIGSPAM_MAX_OUTPUT_DIRECTORY_LENGTH 256
#define SIGSPAM_ERROR_TEXT_SIZE 1024

/* Verdicts of IsSpam and IsSpamByMime. */
#define SIGSPAM_CLEAN 0
#define SIGSPAM_SPAM_DEFINITION 1 /* a definition matched; its ID is reported */
#define SIGSPAM_SPAM_BLOCKED_IP 2 /* the sender address is blocked */

/* Starts the update service. With threaded != 0: creates the engine's locks,
 * loads the cache files, starts the five update workers and returns once the
 * definition worker has finished its first cycle. Returns the number of
 * definition records of that cycle, 0 or less on failure (-1: the
 * definition URL is empty), 0 if the service already runs. With threaded == 0
 * it runs one update cycle of every worker on the calling thread. */
SIGSPAM_API int SIGSPAM_CALL UpdateDefinitions(int threaded);

/* Writes "keyword, count" lines and a total for the keyword index to path
 * (replaced if it exists). 1 on success, 0 if the file cannot be written. */
SIGSPAM_API int SIGSPAM_CALL WriteDefStat(const char* path);

/* Dumps every definition in the service's record format to path.
 * 1 on success, 0 if the file cannot be opened. */
SIGSPAM_API int SIGSPAM_CALL WriteDefsToFile(const char* path);

/* Stores the number of definitions, omissions and blocked IPs. */
SIGSPAM_API void SIGSPAM_CALL GetStat(int* definitions, int* omissions, int* blockedIps);

/* times[0] = milliseconds of normalisation and matching of the last
 * classification, times[1] = the same including the wait for the engine's
 * lock. Always returns 0. */
SIGSPAM_API int SIGSPAM_CALL GetProcessingTime(int* times);

/* Copies the last failure text into buffer (at least 1,024 bytes). */
SIGSPAM_API void SIGSPAM_CALL GetLastErrorDescription(char* buffer);

/* Empties the last failure text. */
SIGSPAM_API void SIGSPAM_CALL ClearLastErrorDescription(void);

/* Newest and oldest definition date, seconds since 1970 (-1 and 0 when the
 * store is empty). */
SIGSPAM_API void SIGSPAM_CALL GetMaxMinDef(int* newest, int* oldest);

/* Replaces the seven service URL templates. Note the order of the last two:
 * blocked-IP range, then definition range. Returns 0 and changes nothing if
 * one is 1,024 characters or longer (or null). */
SIGSPAM_API int SIGSPAM_CALL SetURLs(const char* definitions, const char* omissions,
                                     const char* removedDefinitions, const char* blockedIps,
                                     const char* removedBlockedIps, const char* blockedIpRange,
                                     const char* definitionRange);

/* Intervals in seconds of the five workers (definitions, omissions, removed
 * definitions, blocked IPs, removed blocked IPs). Returns 0 and changes
 * nothing if any is 0. */
SIGSPAM_API int SIGSPAM_CALL SetTimers(int definitions, int omissions, int removedDefinitions,
                                       int blockedIps, int removedBlockedIps);

/* 0 switches logging off; any other value switches it on. */
SIGSPAM_API void SIGSPAM_CALL SetDebugLevel(int level);

/* Sends service queries through the HTTP proxy at proxy:port; an empty proxy
 * text makes queries go direct. Returns 0 if the text is 1,024 characters or
 * longer or the engine is terminated. */
SIGSPAM_API int SIGSPAM_CALL SetWebProxy(char* proxy, int port);

/* Directory for the log file "virevi.txt" and the cache files, used as a
 * plain prefix: end it with "/". Returns 0 and keeps the previous directory
 * if the text is longer than 256 characters (or null). */
SIGSPAM_API int SIGSPAM_CALL SetOutputDirectory(const char* directory);

/* Classifies a message given as body and its to, cc, from and reply-to
 * header texts. senderIp may be null. Returns a SIGSPAM_* verdict; stores the
 * matching definition's ID (or 0) in *definitionId. */
SIGSPAM_API int SIGSPAM_CALL IsSpam(const char* body, const char* to, const char* cc,
                                    const char* from, const char* replyTo, const char* senderIp,
                                    int* definitionId);

/* 1 if the IPv4 address is blocked, 0 if not, -1 if the text is not an
 * IPv4 address. */
SIGSPAM_API int SIGSPAM_CALL IsSpamByIP(const char* ip);

/* Classifies a whole MIME message (headers and body). Returns a SIGSPAM_*
 * verdict; stores the matching definition's ID (or 0) in *definitionId. */
SIGSPAM_API int SIGSPAM_CALL IsSpamByMime(const char* mimeMessage, int* definitionId);

/* 1 if any relay address of the message's Received lines is blocked. */
SIGSPAM_API int SIGSPAM_CALL IsSpamByMimeIP(const char* mimeMessage);

/* Stops the update workers (rewriting the cache files), releases the
 * keyword index and the omission list, and closes the web client. Queries
 * in progress are cut short rather than waited for, so it returns promptly
 * whatever the service does; it may come from another thread while
 * UpdateDefinitions is starting, which then ends too. The host's last
 * call; always returns 1. */
SIGSPAM_API int SIGSPAM_CALL Terminate(void);

/* Returns the normalised text the matcher sees for this message and stores
 * its length in *length. The text is owned by the engine. */
SIGSPAM_API const char* SIGSPAM_CALL NormalizeEmail(const char* body, const char* to,
                                                    const char* cc, const char* from,
                                                    const char* replyTo, int* length);

/* With name "version", writes the version text ("1.51") into buffer if it
 * fits in size bytes with its terminator and returns 1; otherwise 0. */
SIGSPAM_API int SIGSPAM_CALL FillString(const char* name, char* buffer, int size);

/* Sets the service key (at most 255 characters) sent with every query. */
SIGSPAM_API void SIGSPAM_CALL SetKey(const char* key);

/* Engine version: 1 and 51. */
SIGSPAM_API int SIGSPAM_CALL GetVersionMajor(void);
SIGSPAM_API int SIGSPAM_CALL GetVersionMinor(void);

/* Number of definitions in the store and of blocked IP addresses. */
SIGSPAM_API int SIGSPAM_CALL GetDefinitionCount(void);
SIGSPAM_API int SIGSPAM_CALL GetIPCount(void);

#ifdef __cplusplus
}
#endif

#endif /* SIGSPAM_H_ */
