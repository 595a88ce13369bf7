// Owning handles of a record (KIV_CONTAINER), a record list (KIV_LIST) or any
// other object of the C-style layers, for queued signals between worker
// threads and the GUI thread. A handle is copied freely; the copies share the
// one object, and the last copy to go frees it through the object's own free
// call. So a result sent to a receiver that is gone, or that never keeps it,
// is freed with the queued signal's copy, and a receiver that keeps a copy
// owns the object as long as it does. A handle never looks inside the object.
#pragma once

#include <QMetaType>

#include <memory>

#include "KivraneHandOver.h"

struct KIV_CONTAINER;
struct KIV_LIST;

template <typename T> class OwningHandle {
  public:
    // How the object is freed (a record with secrets gives the call that wipes them).
    using Free = void (*)(T *object);

    OwningHandle() = default;
    // Takes the object over (null is an empty handle).
    OwningHandle(T *object, Free free) {
        if (object) owned_.reset(new Owned{object, free});
        passed();
    }
    OwningHandle(const OwningHandle &other) : owned_(other.passed()) {}
    OwningHandle &operator=(const OwningHandle &other) {
        OwningHandle copy(other);
        taken();
        owned_.swap(copy.owned_);
        return *this;
    }
    ~OwningHandle() { taken(); }

    T *get() const { return owned_ ? owned_->object : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    // Takes the object out of this handle and all its copies: the caller owns
    // it. Only the thread that holds the copies calls it (the GUI thread, once
    // the signal came).
    T *release() {
        taken();
        if (!owned_) return nullptr;
        T *object = owned_->object;
        owned_->object = nullptr;
        owned_.reset();
        return object;
    }

  private:
    struct Owned {
        T *object;
        Free free;
        ~Owned() {
            if (object && free) free(object);
        }
        Owned(const Owned &) = delete;
        Owned &operator=(const Owned &) = delete;
    };
    // A copy goes from thread to thread inside Qt's event queue, whose order
    // ThreadSanitizer cannot see: each copy hands over what its thread did
    // with the object, and each use of a copy takes that over first. Nothing
    // in other builds.
    const std::shared_ptr<Owned> &passed() const {
        taken();
        if (owned_) kivThreadHandOver(owned_.get());
        return owned_;
    }
    void taken() const {
        if (owned_) kivThreadTakeOver(owned_.get());
    }

    std::shared_ptr<Owned> owned_;
};

// A record, freed with kivContainerDestroy unless another free call is given.
class RecordHandle : public OwningHandle<KIV_CONTAINER> {
  public:
    static void destroy(KIV_CONTAINER *record);
    // Through the deferred free (kivContainerFree), for a large record.
    static void freeLater(KIV_CONTAINER *record);
    RecordHandle() = default;
    explicit RecordHandle(KIV_CONTAINER *record, Free free = destroy) : OwningHandle(record, free) {}
};

// A container list, freed with the records it holds (kivContainerListDestroy).
class ListHandle : public OwningHandle<KIV_LIST> {
  public:
    static void destroy(KIV_LIST *list);
    ListHandle() = default;
    explicit ListHandle(KIV_LIST *list, Free free = destroy) : OwningHandle(list, free) {}
};

Q_DECLARE_METATYPE(RecordHandle)
Q_DECLARE_METATYPE(ListHandle)
