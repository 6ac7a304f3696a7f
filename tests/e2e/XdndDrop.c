/*
    A drag source for the end-to-end test: drops files onto an X window the way a file manager
    does, through the XDND protocol (version 5), so the player's drop target can be driven without
    a desktop.

    Usage: kelvane_xdnd_drop WINDOW X Y FILE...
      WINDOW  the target's window id (decimal or 0x hex, as xdotool prints it)
      X Y     the drop point in the target window's own pixels
      FILE    absolute paths; each is handed over as a percent-encoded file:// URI

    Exit status: 0 the target took the drop and said it finished, 1 it refused or went quiet,
    2 usage or X errors.

    The exchange, from the source's side:
      1. own the XdndSelection from a window of our own;
      2. XdndEnter (our window, the version, "text/uri-list") and XdndPosition (root coordinates,
         XdndActionCopy) to the target;
      3. the target answers XdndStatus; with its accept bit set we send XdndDrop;
      4. the target asks for the selection as text/uri-list: we write the URI lines (CR LF after
         each) into the property it names and tell it with SelectionNotify;
      5. the target sends XdndFinished. Anything else for IDLE_LIMIT_MS ends the attempt.
*/

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum
{
    XDND_VERSION = 5,
    IDLE_LIMIT_MS = 5000,
};

struct Atoms
{
    Atom aware, selection, enter, position, status, drop, finished, actionCopy, uriList;
};

static Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

static long nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* RFC 3986: everything but the unreserved characters and '/' is written as %XX of its UTF-8 bytes. */
static void appendFileUri(char* out, size_t* length, const char* path)
{
    static const char HEX[] = "0123456789ABCDEF";
    size_t n = *length;
    n += (size_t)sprintf(out + n, "file://");
    for (const unsigned char* c = (const unsigned char*)path; *c != 0; ++c)
    {
        const int unreserved = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                               *c == '-' || *c == '.' || *c == '_' || *c == '~' || *c == '/';
        if (unreserved)
        {
            out[n++] = (char)*c;
        }
        else
        {
            out[n++] = '%';
            out[n++] = HEX[*c >> 4];
            out[n++] = HEX[*c & 0x0F];
        }
    }
    out[n++] = '\r';
    out[n++] = '\n';
    out[n] = 0;
    *length = n;
}

static void sendClientMessage(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent event;
    memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

/* Answers the target's request for the selection with the URI list, or refuses any other type. */
static void answerSelectionRequest(Display* display, const struct Atoms* atoms, const XSelectionRequestEvent* request,
                                   const char* uris, size_t length)
{
    XEvent reply;
    memset(&reply, 0, sizeof(reply));
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.time = request->time;
    reply.xselection.property = None;
    if (request->target == atoms->uriList)
    {
        const Atom property = request->property != None ? request->property : request->target;
        XChangeProperty(display, request->requestor, property, atoms->uriList, 8, PropModeReplace,
                        (const unsigned char*)uris, (int)length);
        reply.xselection.property = property;
    }
    XSendEvent(display, request->requestor, False, NoEventMask, &reply);
    XFlush(display);
}

/* Waits for the next X event, at most until the idle limit from `since`; 0 when none came. */
static int nextEvent(Display* display, XEvent* event, long since)
{
    while (!XPending(display))
    {
        const long left = since + IDLE_LIMIT_MS - nowMs();
        if (left <= 0)
            return 0;
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, (int)left);
    }
    XNextEvent(display, event);
    return 1;
}

int main(int argc, char* argv[])
{
    if (argc < 5)
    {
        fprintf(stderr, "usage: %s WINDOW X Y FILE...\n", argv[0]);
        return 2;
    }
    const Window target = (Window)strtoul(argv[1], NULL, 0);
    const int x = atoi(argv[2]);
    const int y = atoi(argv[3]);

    size_t capacity = 1;
    for (int i = 4; i < argc; ++i)
        capacity += 7 + 3 * strlen(argv[i]) + 2; /* "file://", each byte at most "%XX", CR LF */
    char* uris = malloc(capacity);
    if (uris == NULL)
        return 2;
    size_t length = 0;
    uris[0] = 0;
    for (int i = 4; i < argc; ++i)
        appendFileUri(uris, &length, argv[i]);

    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
    {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const struct Atoms atoms = {
        atom(display, "XdndAware"),    atom(display, "XdndSelection"),  atom(display, "XdndEnter"),
        atom(display, "XdndPosition"), atom(display, "XdndStatus"),     atom(display, "XdndDrop"),
        atom(display, "XdndFinished"), atom(display, "XdndActionCopy"), atom(display, "text/uri-list"),
    };

    /* The target must say it speaks XDND, and a version we can talk to. */
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, target, atoms.aware, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) != Success ||
        data == NULL || count == 0)
    {
        fprintf(stderr, "window 0x%lx does not accept drops (no XdndAware)\n", (unsigned long)target);
        return 1;
    }
    const long targetVersion = *(const long*)data;
    XFree(data);
    const long version = targetVersion < XDND_VERSION ? targetVersion : XDND_VERSION;

    const Window root = DefaultRootWindow(display);
    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
    if (XGetSelectionOwner(display, atoms.selection) != source)
    {
        fprintf(stderr, "cannot own the XdndSelection\n");
        return 2;
    }

    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(display, target, root, x, y, &rootX, &rootY, &child);

    sendClientMessage(display, target, atoms.enter, (long)source, version << 24, (long)atoms.uriList, None, None);
    sendClientMessage(display, target, atoms.position, (long)source, 0, ((long)rootX << 16) | (rootY & 0xFFFF),
                      CurrentTime, (long)atoms.actionCopy);

    int dropped = 0;
    long since = nowMs();
    XEvent event;
    while (nextEvent(display, &event, since))
    {
        since = nowMs();
        if (event.type == SelectionRequest)
        {
            answerSelectionRequest(display, &atoms, &event.xselectionrequest, uris, length);
        }
        else if (event.type == ClientMessage && event.xclient.message_type == atoms.status && !dropped)
        {
            if ((event.xclient.data.l[1] & 1) == 0)
            {
                fprintf(stderr, "the target refused the drop\n");
                return 1;
            }
            sendClientMessage(display, target, atoms.drop, (long)source, 0, CurrentTime, 0, 0);
            dropped = 1;
        }
        else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished)
        {
            XDestroyWindow(display, source);
            XCloseDisplay(display);
            free(uris);
            return 0;
        }
    }
    fprintf(stderr, dropped ? "the target never finished the drop\n" : "the target never answered\n");
    return 1;
}
