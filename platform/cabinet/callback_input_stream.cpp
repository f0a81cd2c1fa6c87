/*
 * Wraps an open handle and its read and seek callbacks in a GObject type that GIO can use as a
 * seekable input stream. Reads and seeks go straight to the callbacks with no buffering here, and
 * their results are turned into GIO's return values and errors. The stream keeps its own position,
 * updated after each successful call, so that telling it needs no callback.
 */
#include "platform/cabinet/callback_input_stream.h"

#include <cstdio>

namespace {

// The parent instance must stay the first member: GObject and AsCallbackStream treat a pointer to
// one as a pointer to the other.
struct KovoCallbackStream {
    GInputStream parent;
    INT_PTR handle;
    PFNREAD read;
    PFNSEEK seek;
    goffset position;
};

struct KovoCallbackStreamClass {
    GInputStreamClass parentClass;
};

// Declared ahead because the type definition below refers to it.
void kovo_callback_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(KovoCallbackStream, kovo_callback_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, kovo_callback_stream_seekable_init))

KovoCallbackStream* AsCallbackStream(gpointer object) { return reinterpret_cast<KovoCallbackStream*>(object); }

gssize CallbackStreamRead(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error)
{
    KovoCallbackStream* self = AsCallbackStream(stream);
    // GIO may ask for more than a UINT holds, so one call asks for at most 1 GiB. A short read is
    // allowed, and the caller asks again for the rest.
    const UINT want = count > 0x40000000 ? 0x40000000u : static_cast<UINT>(count);
    const UINT got = self->read(self->handle, buffer, want);
    // A count above what was asked is treated as a failure too, as position could not be trusted
    // after it. A count of 0 passes through as the end of the stream.
    if (got == static_cast<UINT>(-1) || got > want) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the cabinet could not be read");
        return -1;
    }
    self->position += got;
    return static_cast<gssize>(got);
}

goffset CallbackStreamTell(GSeekable* seekable) { return AsCallbackStream(seekable)->position; }

gboolean CallbackStreamCanSeek(GSeekable*) { return TRUE; }

gboolean CallbackStreamSeek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*, GError** error)
{
    KovoCallbackStream* self = AsCallbackStream(seekable);
    const int origin = type == G_SEEK_SET ? SEEK_SET : type == G_SEEK_CUR ? SEEK_CUR : SEEK_END;
    // Checked before the narrowing to LONG, which would otherwise turn a large offset into a
    // different one.
    if (offset > G_MAXINT32 || offset < G_MININT32) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "offset out of a cabinet's range");
        return FALSE;
    }
    const LONG reached = self->seek(self->handle, static_cast<LONG>(offset), origin);
    if (reached < 0) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the cabinet could not be positioned");
        return FALSE;
    }
    // Takes the place the callback reports, which also serves seeks relative to the current place
    // or the end; a failed seek leaves position unchanged.
    self->position = reached;
    return TRUE;
}

gboolean CallbackStreamCanTruncate(GSeekable*) { return FALSE; }

gboolean CallbackStreamTruncate(GSeekable*, goffset, GCancellable*, GError** error)
{
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "a cabinet is read only");
    return FALSE;
}

void kovo_callback_stream_seekable_init(GSeekableIface* iface)
{
    iface->tell = CallbackStreamTell;
    iface->can_seek = CallbackStreamCanSeek;
    iface->seek = CallbackStreamSeek;
    iface->can_truncate = CallbackStreamCanTruncate;
    iface->truncate_fn = CallbackStreamTruncate;
}

void kovo_callback_stream_class_init(KovoCallbackStreamClass* klass)
{
    // Only reading is overridden, so closing the stream does not close the caller's handle.
    G_INPUT_STREAM_CLASS(klass)->read_fn = CallbackStreamRead;
}

void kovo_callback_stream_init(KovoCallbackStream* self) { self->position = 0; }

}  // namespace

namespace cabinet {

GInputStream* NewCallbackInputStream(INT_PTR handle, PFNREAD read, PFNSEEK seek)
{
    // The callbacks are plain fields, not GObject properties, so they are filled in here before
    // the stream is handed out.
    auto* stream = AsCallbackStream(g_object_new(kovo_callback_stream_get_type(), nullptr));
    stream->handle = handle;
    stream->read = read;
    stream->seek = seek;
    stream->position = seek(handle, 0, SEEK_SET) == 0 ? 0 : -1;
    return G_INPUT_STREAM(stream);
}

}  // namespace cabinet
