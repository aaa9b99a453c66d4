#pragma once
// Move-only owners for GLib resources: GObject references, other reference-counted types
// (boxed GLib and WebKit types), g_free'd strings and GErrors. Every reference the shell holds
// goes through one of these, so nothing is unref'd by hand.

#include <glib-object.h>

#include <memory>
#include <string_view>
#include <utility>

namespace shell {

// Owns one reference to a GObject (or a subclass T).
template <class T>
class GRef {
 public:
  GRef() = default;

  // Takes over a reference the caller already owns ("transfer full").
  static GRef adopt(T* object) { return GRef(object); }

  // Adds a reference of our own to an object someone else owns ("transfer none").
  static GRef ref(T* object) {
    if (object) g_object_ref(object);
    return GRef(object);
  }

  // Takes over a newly created object that may carry a floating reference (widgets, some
  // WebKit objects): the floating reference becomes ours, a normal one is adopted as it is.
  static GRef sink(T* object) {
    if (object && g_object_is_floating(object)) {
      g_object_ref_sink(object);
    }
    return GRef(object);
  }

  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~GRef() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Gives up ownership without dropping the reference.
  T* release() { return std::exchange(object_, nullptr); }

  void reset(T* object = nullptr) {
    T* old = std::exchange(object_, object);
    if (old) g_object_unref(old);
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Drops what it holds with the type's own unref or free function.
template <auto Unref>
struct UnrefWith {
  template <class T>
  void operator()(T* p) const {
    Unref(p);
  }
};
// Owns one reference to a type that is not a GObject and has an unref of its own:
// `GOwned<GBytes, g_bytes_unref>`, `GOwned<WebKitUserScript, webkit_user_script_unref>`.
template <class T, auto Unref>
using GOwned = std::unique_ptr<T, UnrefWith<Unref>>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A string GLib handed over for us to g_free.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// For out-parameters: `GErrorOut err; f(..., err.out()); if (err) ...`.
class GErrorOut {
 public:
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string_view message() const { return error_ ? error_->message : ""; }
  GErrorPtr take() { return GErrorPtr(std::exchange(error_, nullptr)); }
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() {
    if (error_) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

// A weak reference, for what outlives the object it names (a data slot, a callback that comes
// later): never keeps its object alive. On the heap, since GLib keeps its address.
struct WeakRef {
  explicit WeakRef(gpointer object) { g_weak_ref_init(&ref, object); }
  ~WeakRef() { g_weak_ref_clear(&ref); }
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;
  // A reference of our own while the object lives, or null.
  template <class T>
  GRef<T> get() {
    return GRef<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref)));
  }
  GWeakRef ref;
};

}  // namespace shell
