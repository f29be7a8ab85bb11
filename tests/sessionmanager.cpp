// A session manager for one client, as a desktop runs one (XSMP, over ICE), for tst_sessionend:
//   sessionmanager
// prints the client's SESSION_MANAGER value ("SESSION_MANAGER=..."), then a line for each step of
// its one client: "registered", "saved" (it answered a request to save, SaveYourselfDone) and
// "closed". Commands on its input, one a line: "save" asks the client to save for the session's
// end, as a logout does (both kinds of data, no interaction); "die" tells it to end.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The one ICE connection accepted; while it is set, main() accepts no further connections, and it
// goes back to null once closeConnection() runs.
IceConn connection = nullptr;
SmsConn client = nullptr;
// Set by closeConnection() and ends main()'s loop.
bool ended = false;

void say(const char *line)
{
    std::puts(line);
    std::fflush(stdout);
}

// Host check used both by SmsInitialize and by every listener: any host may connect, so a client
// needs no authentication data.
Bool anyHost(char *)
{
    return True;
}

// Ignores the id the client offers, generates a fresh one, replies with it and then frees the
// generated string.
Status registerClient(SmsConn registering, SmPointer, char *)
{
    char *id = SmsGenerateClientID(registering);
    const Status status = SmsRegisterClientReply(registering, id);
    std::free(id);
    say("registered");
    return status;
}

void saveYourselfDone(SmsConn, SmPointer, Bool)
{
    say("saved");
}

// The library calls this when the client closes; main() also calls it after an I/O error, with no
// reasons. Turning shutdown negotiation off makes IceCloseConnection close at once. Clearing
// client makes later "save" and "die" commands do nothing.
void closeConnection(SmsConn, SmPointer, int count, char **reasons)
{
    SmFreeReasons(count, reasons);
    if (client)
        SmsCleanUp(client);
    IceSetShutdownNegotiation(connection, False);
    IceCloseConnection(connection);
    client = nullptr;
    ended = true;
    say("closed");
}

// Properties are freed as they arrive because none are kept; this is also why getProperties
// answers with zero properties.
void setProperties(SmsConn, SmPointer, int count, SmProp **properties)
{
    for (int k = 0; k < count; ++k)
        SmFreeProperty(properties[k]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int k = 0; k < count; ++k)
        std::free(names[k]);
    std::free(names);
}

void getProperties(SmsConn asking, SmPointer)
{
    SmsReturnProperties(asking, 0, nullptr);
}

// Interaction is granted at once, whatever its kind.
void interactRequest(SmsConn asking, SmPointer, int)
{
    SmsInteract(asking);
}

void interactDone(SmsConn, SmPointer, Bool) { }

// Saves that the client asks for are ignored: saving happens only on the "save" command.
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) { }

// The second save phase is granted at once.
void saveYourselfPhase2Request(SmsConn asking, SmPointer)
{
    SmsSaveYourselfPhase2(asking);
}

// Called for each new client: it becomes the one client, every callback set below is named in the
// mask, and returning 1 accepts it.
Status newClient(SmsConn connecting, SmPointer, unsigned long *mask, SmsCallbacks *callbacks,
                 char **)
{
    client = connecting;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask
        | SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask
        | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    return 1;
}

} // namespace

int main()
{
    char error[256] = {};
    // On failure the library writes its reason into error, which is printed.
    if (!SmsInitialize("nupipokari-tests", "1", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "sessionmanager: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj *listeners = nullptr;
    // Listens on every transport the library opens; count is the number of listeners.
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "sessionmanager: %s\n", error);
        return 1;
    }
    for (int k = 0; k < count; ++k)
        IceSetHostBasedAuthProc(listeners[k], anyHost);
    // The joined network ids are what a client reads from SESSION_MANAGER to find this manager.
    char *ids = IceComposeNetworkIdList(count, listeners);
    std::printf("SESSION_MANAGER=%s\n", ids);
    std::fflush(stdout);
    std::free(ids);

    std::string input;
    while (!ended) {
        // Stdin is at index 0, listener k is at k + 1, and the connection, when one exists, comes
        // last; the checks below rely on this order.
        std::vector<pollfd> watched {{STDIN_FILENO, POLLIN, 0}};
        for (int k = 0; k < count; ++k)
            watched.push_back({IceGetListenConnectionNumber(listeners[k]), POLLIN, 0});
        if (connection)
            watched.push_back({IceConnectionNumber(connection), POLLIN, 0});
        // A failed poll, such as one cut short by a signal, is simply retried.
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents) {
            char buffer[64];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                return 0;
            input.append(buffer, std::size_t(got));
            for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
                const std::string command = input.substr(0, end);
                input.erase(0, end + 1);
                if (command == "save" && client)
                    SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleNone, False);
                else if (command == "die" && client)
                    SmsDie(client);
            }
        }
        // This is read before any accept: an accept below sets connection, and the last entry
        // would then belong to a listener.
        const bool fromClient = connection && watched.back().revents;
        for (int k = 0; k < count && !connection; ++k) {
            if (!watched[std::size_t(k) + 1].revents)
                continue;
            IceAcceptStatus accepted;
            connection = IceAcceptConnection(listeners[k], &accepted);
            // The connection's setup, before the client's messages come on their own.
            while (connection && IceConnectionStatus(connection) == IceConnectPending)
                IceProcessMessages(connection, nullptr, nullptr);
            // A refused or failed setup is closed so that a later client can still connect.
            if (connection && IceConnectionStatus(connection) != IceConnectAccepted) {
                IceCloseConnection(connection);
                connection = nullptr;
            }
        }
        // A read error on the connection is treated like the client closing it.
        if (fromClient
            && IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError)
            closeConnection(client, nullptr, 0, nullptr);
    }
    return 0;
}
