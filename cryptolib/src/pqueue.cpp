// The priority queue of 0.9.8 (private in OpenSSL 3): a chain of items in
// ascending order of their 64-bit big-endian priorities, without duplicates.
// Callers may walk the chain themselves (items, then each item's next).
#include "vtl_impl.h"
#include "vtl_state.h"

VTL_DEFINE(v098::pitem*, pitem_new, (unsigned char* prio64be, void* data)) {
    auto* item = static_cast<v098::pitem*>(vtl::mem_malloc(sizeof(v098::pitem)));
    if (!item) {
        return nullptr;
    }
    if (prio64be) {
        memcpy(item->priority, prio64be, sizeof item->priority);
    } else {
        memset(item->priority, 0, sizeof item->priority);
    }
    item->data = data;
    item->next = nullptr;
    return item;
}

VTL_DEFINE(void, pitem_free, (v098::pitem * item)) {
    vtl::mem_free(item);
}

VTL_DEFINE(v098::pqueue, pqueue_new, (void)) {
    auto* queue = static_cast<v098::pqueue>(vtl::mem_malloc(sizeof(v098::pqueue_s)));
    if (queue) {
        queue->items = nullptr;
        queue->count = 0;
    }
    return queue;
}

// Releases the queue only; its items belong to the caller.
VTL_DEFINE(void, pqueue_free, (v098::pqueue pq)) {
    vtl::mem_free(pq);
}

// Null when an item of the same priority is queued already.
VTL_DEFINE(v098::pitem*, pqueue_insert, (v098::pqueue pq, v098::pitem* item)) {
    if (!pq || !item) {
        return nullptr;
    }
    v098::pitem** link = &pq->items;
    while (*link) {
        const int order = memcmp((*link)->priority, item->priority, sizeof item->priority);
        if (order == 0) {
            return nullptr;
        }
        if (order > 0) {
            break;
        }
        link = &(*link)->next;
    }
    item->next = *link;
    *link = item;
    ++pq->count;
    return item;
}

VTL_DEFINE(v098::pitem*, pqueue_peek, (v098::pqueue pq)) {
    return pq ? pq->items : nullptr;
}

VTL_DEFINE(v098::pitem*, pqueue_pop, (v098::pqueue pq)) {
    if (!pq || !pq->items) {
        return nullptr;
    }
    v098::pitem* item = pq->items;
    pq->items = item->next;
    item->next = nullptr;
    --pq->count;
    return item;
}

VTL_DEFINE(v098::pitem*, pqueue_find, (v098::pqueue pq, unsigned char* prio64be)) {
    if (!pq || !prio64be) {
        return nullptr;
    }
    for (v098::pitem* item = pq->items; item; item = item->next) {
        if (memcmp(item->priority, prio64be, sizeof item->priority) == 0) {
            return item;
        }
    }
    return nullptr;
}

VTL_DEFINE(v098::pitem*, pqueue_iterator, (v098::pqueue pq)) {
    return pq ? pq->items : nullptr;
}

VTL_DEFINE(v098::pitem*, pqueue_next, (v098::piterator * iter)) {
    if (!iter || !*iter) {
        return nullptr;
    }
    v098::pitem* item = *iter;
    *iter = item->next;
    return item;
}

VTL_DEFINE(int, pqueue_size, (v098::pqueue pq)) {
    int count = 0;
    for (v098::pitem* item = pq ? pq->items : nullptr; item; item = item->next) {
        ++count;
    }
    return count;
}
