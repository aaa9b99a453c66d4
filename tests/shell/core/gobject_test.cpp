/*
 * Checks the shell's owning wrappers for GLib objects, GBytes and errors by counting references
 * and frees at each step. The object tests attach a weak-reference counter before handing the raw
 * pointer to a wrapper, then read the reference count while the object lives and the counter once
 * it should be gone. The inner braces matter: wrapper destructors run there, and the expectations
 * after them depend on it.
 */
#include "shell/support/gobject.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>

namespace {

// Counts finalisations through a weak reference, so a leak or a double unref shows.
struct Watch {
  int finalised = 0;
  static void notify(gpointer data, GObject*) { ++static_cast<Watch*>(data)->finalised; }
  // A weak reference leaves ref_count alone, so the exact counts in the tests still hold. GLib
  // keeps the address of this Watch, which must therefore outlive the object.
  void on(GObject* object) { g_object_weak_ref(object, &Watch::notify, this); }
};

// Reads the object's own field, so a reference must still be held; after the last one goes, ask
// Watch instead.
guint refs(gpointer object) { return G_OBJECT(object)->ref_count; }

TEST(GRef, AdoptRefAndMoveKeepTheCountRight) {
  Watch watch;
  auto* raw = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  watch.on(raw);
  {
    auto owner = shell::GRef<GObject>::adopt(raw);
    EXPECT_EQ(refs(raw), 1u);
    {
      auto extra = shell::GRef<GObject>::ref(raw);
      EXPECT_EQ(refs(raw), 2u);
      shell::GRef<GObject> moved = std::move(extra);
      EXPECT_FALSE(extra);
      EXPECT_EQ(moved.get(), raw);
      EXPECT_EQ(refs(raw), 2u);
    }
    EXPECT_EQ(refs(raw), 1u);
    shell::GRef<GObject> assigned;
    // assigned is destroyed before owner, so owner must be empty by then or the object would be
    // unreferenced twice.
    assigned = std::move(owner);
    EXPECT_EQ(refs(raw), 1u);
    EXPECT_EQ(watch.finalised, 0);
  }
  EXPECT_EQ(watch.finalised, 1);
}

TEST(GRef, SinkTakesTheFloatingReferenceAndAdoptsANormalOne) {
  Watch watch;
  // Starts floating with a count of 1. Sinking clears the flag without adding to the count, so it
  // stays 1.
  auto* floating = static_cast<GObject*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  ASSERT_TRUE(g_object_is_floating(floating));
  watch.on(floating);
  {
    auto owner = shell::GRef<GObject>::sink(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(refs(floating), 1u);
  }
  EXPECT_EQ(watch.finalised, 1);

  auto* normal = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  // The same Watch goes on counting, so the total expected after this object is 2.
  watch.on(normal);
  { auto owner = shell::GRef<GObject>::sink(normal); EXPECT_EQ(refs(normal), 1u); }
  EXPECT_EQ(watch.finalised, 2);
}

TEST(GRef, ResetAndReleaseAndSelfMove) {
  Watch watch;
  auto* a = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  auto* b = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  watch.on(a);
  watch.on(b);
  auto owner = shell::GRef<GObject>::adopt(a);
  owner.reset(b);  // drops a, holds b
  EXPECT_EQ(watch.finalised, 1);
  auto& alias = owner;
  owner = std::move(alias);  // moving onto itself keeps the reference
  EXPECT_EQ(owner.get(), b);
  // release() gives up the pointer without dropping the reference, which leaves the unref to the
  // test.
  GObject* released = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_EQ(refs(released), 1u);
  g_object_unref(released);
  EXPECT_EQ(watch.finalised, 2);
}

TEST(GOwned, DropsItsReferenceOnceWhereverItWasMoved) {
  int freed = 0;
  static const char kData[] = "abc";
  GBytes* raw = g_bytes_new_with_free_func(
      kData, 3, +[](gpointer data) { ++*static_cast<int*>(data); }, &freed);
  {
    shell::GOwned<GBytes, g_bytes_unref> owner(raw);
    g_bytes_ref(raw);  // a second holder, so that the owner's drop alone does not free
    shell::GOwned<GBytes, g_bytes_unref> moved = std::move(owner);
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), raw);
  }
  EXPECT_EQ(freed, 0);  // the second reference still holds the bytes
  { shell::GOwned<GBytes, g_bytes_unref> last(raw); }
  // last took over the reference added by g_bytes_ref, so the count went from 2 to 1 with moved
  // and to 0 here.
  EXPECT_EQ(freed, 1);
}

TEST(GErrorOut, OwnsWhatTheCallSets) {
  shell::GErrorOut error;
  EXPECT_FALSE(error);
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message(), "not found: x");
  shell::GErrorPtr taken = error.take();
  EXPECT_FALSE(error);
  EXPECT_EQ(taken->code, G_IO_ERROR_NOT_FOUND);
}

}  // namespace
