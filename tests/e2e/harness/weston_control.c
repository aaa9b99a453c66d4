/* A weston module for the e2e harness: a Unix socket through which a test asks the compositor
 * what it knows of each toplevel and acts on one as a user's desktop would.
 *
 * Loaded with `weston --modules=/abs/path/weston_control.so`; the socket path comes from
 * TALVO_WESTON_CONTROL in the compositor's environment. One request line per connection:
 *   list             -> a JSON array, one object per mapped toplevel
 *   close PID        -> sends xdg_toplevel.close to each toplevel of PID (the close button's
 *                       request); answers the number of toplevels asked
 *   resize PID W H   -> a configure with that window size, as an interactive resize sends
 *                       (not to a maximised or fullscreen toplevel); answers the count
 * The program under test is never touched: everything goes over the Wayland protocol.
 */

#define _GNU_SOURCE  /* accept4 */
#include <errno.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <libweston/libweston.h>
#include <libweston-desktop/libweston-desktop.h>

/* Seat set-up as libweston's backends do it; not in its public headers. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *ec, const char *name);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
int weston_seat_init_pointer(struct weston_seat *seat);
void weston_seat_release(struct weston_seat *seat);

struct control {
	struct weston_compositor *compositor;
	struct weston_seat seat;
	int fd;
	struct wl_event_source *source;
	struct wl_listener destroy;
};

struct buffer {
	char *data;
	size_t len, cap;
};

static void put(struct buffer *b, const char *text, size_t n)
{
	if (b->len + n + 1 > b->cap) {
		size_t cap = b->cap ? b->cap : 1024;
		while (cap < b->len + n + 1)
			cap *= 2;
		char *grown = realloc(b->data, cap);
		if (!grown)
			return;
		b->data = grown;
		b->cap = cap;
	}
	memcpy(b->data + b->len, text, n);
	b->len += n;
	b->data[b->len] = '\0';
}

static void putf(struct buffer *b, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void putf(struct buffer *b, const char *format, ...)
{
	char text[256];
	va_list args;
	va_start(args, format);
	int n = vsnprintf(text, sizeof text, format, args);
	va_end(args);
	if (n > 0)
		put(b, text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
}

/* Bytes pass through unchanged (titles are UTF-8 already); only JSON's specials are escaped. */
static void put_json_string(struct buffer *b, const char *s)
{
	if (!s) {
		put(b, "null", 4);
		return;
	}
	put(b, "\"", 1);
	for (const unsigned char *p = (const unsigned char *)s; *p; ++p) {
		if (*p == '"' || *p == '\\') {
			char esc[2] = {'\\', (char)*p};
			put(b, esc, 2);
		} else if (*p < 0x20) {
			putf(b, "\\u%04x", *p);
		} else {
			put(b, (const char *)p, 1);
		}
	}
	put(b, "\"", 1);
}

typedef void (*surface_fn)(struct weston_desktop_surface *, struct weston_view *, void *);

/* Every mapped toplevel once, with the view the shell shows it through. */
static void for_each_toplevel(struct weston_compositor *compositor, surface_fn fn, void *data)
{
	struct weston_layer *layer;
	wl_list_for_each(layer, &compositor->layer_list, link) {
		struct weston_view *view;
		wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
			struct weston_surface *surface = view->surface;
			if (!surface || !weston_surface_is_desktop_surface(surface))
				continue;
			struct weston_desktop_surface *ds = weston_surface_get_desktop_surface(surface);
			if (ds)
				fn(ds, view, data);
		}
	}
}

struct listing {
	struct buffer *out;
	int count;
};

static void describe(struct weston_desktop_surface *ds, struct weston_view *view, void *data)
{
	struct listing *l = data;
	struct buffer *b = l->out;
	struct weston_geometry g = weston_desktop_surface_get_geometry(ds);
	struct weston_output *output = view->output;
	if (l->count++)
		put(b, ",", 1);
	putf(b, "{\"pid\":%d,\"title\":", (int)weston_desktop_surface_get_pid(ds));
	put_json_string(b, weston_desktop_surface_get_title(ds));
	put(b, ",\"app_id\":", 10);
	put_json_string(b, weston_desktop_surface_get_app_id(ds));
	putf(b, ",\"maximized\":%s,\"fullscreen\":%s,\"activated\":%s",
	     weston_desktop_surface_get_maximized(ds) ? "true" : "false",
	     weston_desktop_surface_get_fullscreen(ds) ? "true" : "false",
	     weston_desktop_surface_get_activated(ds) ? "true" : "false");
	/* The window geometry (what the client calls its window, without shadows) on the output. */
	putf(b, ",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d",
	     (int)view->geometry.x + g.x, (int)view->geometry.y + g.y, g.width, g.height);
	putf(b, ",\"surface\":[%d,%d,%d,%d]", (int)view->geometry.x, (int)view->geometry.y,
	     view->surface->width, view->surface->height);
	if (output)
		putf(b, ",\"output\":[%d,%d,%d,%d]", output->x, output->y, output->width,
		     output->height);
	put(b, "}", 1);
}

struct action {
	pid_t pid;
	int width, height;
	bool resize;
	int count;
};

static void act(struct weston_desktop_surface *ds, struct weston_view *view, void *data)
{
	(void)view;
	struct action *a = data;
	if (weston_desktop_surface_get_pid(ds) != a->pid)
		return;
	/* A maximised or fullscreen client must take the size it is given, so a smaller one would
	 * be a protocol error on its side: a user cannot drag such a window either. */
	if (a->resize && (weston_desktop_surface_get_maximized(ds) ||
			  weston_desktop_surface_get_fullscreen(ds)))
		return;
	++a->count;
	if (a->resize)
		weston_desktop_surface_set_size(ds, a->width, a->height);
	else
		weston_desktop_surface_close(ds);
}

static void answer(struct control *c, const char *request, struct buffer *out)
{
	int pid = 0, width = 0, height = 0;
	if (strcmp(request, "list") == 0) {
		struct listing l = {out, 0};
		put(out, "[", 1);
		for_each_toplevel(c->compositor, describe, &l);
		put(out, "]\n", 2);
	} else if (sscanf(request, "close %d", &pid) == 1 && pid > 0) {
		struct action a = {pid, 0, 0, false, 0};
		for_each_toplevel(c->compositor, act, &a);
		putf(out, "%d\n", a.count);
	} else if (sscanf(request, "resize %d %d %d", &pid, &width, &height) == 3 && pid > 0 &&
		   width > 0 && height > 0) {
		struct action a = {pid, width, height, true, 0};
		for_each_toplevel(c->compositor, act, &a);
		putf(out, "%d\n", a.count);
	} else {
		putf(out, "error: unknown request\n");
	}
}

static int on_connection(int fd, uint32_t mask, void *data)
{
	(void)mask;
	struct control *c = data;
	int conn = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
	if (conn < 0)
		return 0;
	/* The harness writes its line at once; a stalled peer cannot hold the compositor long. */
	struct timeval tv = {2, 0};
	setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
	char line[256];
	size_t len = 0;
	while (len < sizeof line - 1) {
		ssize_t n = read(conn, line + len, sizeof line - 1 - len);
		if (n <= 0)
			break;
		len += (size_t)n;
		if (memchr(line, '\n', len))
			break;
	}
	line[len] = '\0';
	line[strcspn(line, "\r\n")] = '\0';
	struct buffer out = {0};
	answer(c, line, &out);
	for (size_t done = 0; out.data && done < out.len;) {
		ssize_t n = write(conn, out.data + done, out.len - done);
		if (n <= 0)
			break;
		done += (size_t)n;
	}
	free(out.data);
	close(conn);
	return 0;
}

static void on_destroy(struct wl_listener *listener, void *data)
{
	(void)data;
	struct control *c = wl_container_of(listener, c, destroy);
	wl_event_source_remove(c->source);
	close(c->fd);
	weston_seat_release(&c->seat);
	free(c);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]);

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
	(void)argc;
	(void)argv;
	const char *path = getenv("TALVO_WESTON_CONTROL");
	struct sockaddr_un addr = {.sun_family = AF_UNIX};
	if (!path || strlen(path) >= sizeof addr.sun_path) {
		weston_log("weston_control: TALVO_WESTON_CONTROL unset or too long\n");
		return -1;
	}
	strcpy(addr.sun_path, path);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	unlink(path);
	if (bind(fd, (struct sockaddr *)&addr, sizeof addr) < 0 || listen(fd, 8) < 0) {
		weston_log("weston_control: cannot listen on %s: %s\n", path, strerror(errno));
		close(fd);
		return -1;
	}
	struct control *c = calloc(1, sizeof *c);
	if (!c) {
		close(fd);
		return -1;
	}
	c->compositor = compositor;
	c->fd = fd;
	c->source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), fd,
					 WL_EVENT_READABLE, on_connection, c);
	/* The headless backend has no input devices, so no seat; a desktop always has one, and
	 * GTK complains without it. A keyboard and a pointer, never driven. */
	weston_seat_init(&c->seat, compositor, "default");
	weston_seat_init_keyboard(&c->seat, NULL);
	weston_seat_init_pointer(&c->seat);
	c->destroy.notify = on_destroy;
	wl_signal_add(&compositor->destroy_signal, &c->destroy);
	weston_log("weston_control: listening on %s\n", path);
	return 0;
}
