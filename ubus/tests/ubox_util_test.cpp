// Small libubox modules: list helpers, utils (calloc_a, byte order, ring buffers, mkdir_p),
// base64, kvlist, safe_list, md5, ulog and the uloop fd hook.
#include "libubox/kvlist.h"
#include "libubox/list.h"
#include "libubox/md5.h"
#include "libubox/safe_list.h"
#include "libubox/blob.h"
#include "libubox/ulog.h"
#include "libubox/uloop.h"
#include "libubox/utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/* ---- list.h ---- */

struct Elem {
    int v;
    // The link lives inside the element, so list_entry and list_for_each_entry recover the Elem
    // from a node address; through this field an element sits in one list at a time.
    list_head list;
};

// Walks from the first node to the last through the embedded links and collects each v, so one
// assertion compares a whole order, e.g. {1, 2} for a list built by two list_add_tail calls.
std::vector<int> values(list_head *h)
{
    std::vector<int> out;
    Elem *e;
    list_for_each_entry(e, h, list) out.push_back(e->v);
    return out;
}

TEST(List, SpliceVariants)
{
    struct Case {
        const char *name;
        // Takes the list whose nodes move and the head that receives them, so every variant is
        // driven from the same table.
        void (*splice)(list_head *list, list_head *head);
        // Set only for the _init variants, the only ones checked for leaving the source head empty
        // afterwards.
        bool reinit;
        std::vector<int> want;
    };
    // The plain splices insert b's nodes right after a's head, giving 3, 4, 1, 2; the tail
    // variants insert them before the head, after a's last node, giving 1, 2, 3, 4.
    const Case cases[] = {
        {"splice", [](list_head *l, list_head *h) { list_splice(l, h); }, false, {3, 4, 1, 2}},
        {"splice_tail", list_splice_tail, false, {1, 2, 3, 4}},
        {"splice_init", list_splice_init, true, {3, 4, 1, 2}},
        {"splice_tail_init", list_splice_tail_init, true, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Heads and elements are made anew for each case because a splice relinks the elements;
        // reusing them would carry links over from the previous case.
        LIST_HEAD(a);
        LIST_HEAD(b);
        Elem e[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
        list_add_tail(&e[0].list, &a);
        list_add_tail(&e[1].list, &a);
        list_add_tail(&e[2].list, &b);
        list_add_tail(&e[3].list, &b);
        c.splice(&b, &a);
        EXPECT_EQ(values(&a), c.want);
        if (c.reinit) {
            EXPECT_TRUE(list_empty(&b));
        }
    }
    /* An empty list splices to nothing. */
    LIST_HEAD(a);
    // Splicing an empty list must leave the receiving list unchanged, here still empty.
    LIST_HEAD(empty);
    list_splice(&empty, &a);
    EXPECT_TRUE(list_empty(&a));
}

TEST(List, ReverseAndSafeWalks)
{
    LIST_HEAD(h);
    Elem e[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
    for (Elem &x : e) list_add_tail(&x.list, &h);

    std::vector<int> rev;
    list_head *p, *n;
    // list_for_each_prev yields raw nodes through the prev pointers starting at the tail, so
    // list_entry maps each back to its Elem.
    list_for_each_prev(p, &h) rev.push_back(list_entry(p, Elem, list)->v);
    EXPECT_EQ(rev, (std::vector<int>{4, 3, 2, 1}));

    Elem *it, *tmp;
    rev.clear();
    // list_for_each_entry_safe_reverse loads the previous element into tmp before the body runs,
    // so deleting 3 while standing on it still reaches 2 and 1; afterwards the list holds 1, 2, 4.
    list_for_each_entry_safe_reverse(it, tmp, &h, list)
    {
        rev.push_back(it->v);
        if (it->v == 3)
            list_del(&it->list);
    }
    EXPECT_EQ(rev, (std::vector<int>{4, 3, 2, 1}));

    // The walk continues from the element before it, not from it: starting at 4 gives 2 then 1,
    // since 3 is already unlinked.
    it = &e[3];
    rev.clear();
    list_for_each_entry_continue_reverse(it, &h, list) rev.push_back(it->v);
    EXPECT_EQ(rev, (std::vector<int>{2, 1}));
    // Once the walk ends, it is the container computed from the head itself rather than a real
    // Elem, which list_entry_is_h detects.
    EXPECT_TRUE(list_entry_is_h(it, &h, list));

    // list_for_each_prev_safe is needed because list_del_init relinks p to itself; n holds the
    // next step. Only elements 1, 2 and 4 are still linked at this point.
    list_for_each_prev_safe(p, n, &h) list_del_init(p);
    EXPECT_TRUE(list_empty(&h));
    EXPECT_TRUE(list_empty(&e[0].list)); /* del_init leaves it self-linked */

    // list_add inserts right after the head and list_add_tail right before it, so the order is 1,
    // 2.
    list_add(&e[0].list, &h);
    list_add_tail(&e[1].list, &h);
    EXPECT_TRUE(list_is_first(&e[0].list, &h));
    EXPECT_TRUE(list_is_last(&e[1].list, &h));
    EXPECT_EQ(list_first_entry(&h, Elem, list)->v, 1);
    EXPECT_EQ(list_last_entry(&h, Elem, list)->v, 2);
    // list_move_tail unlinks element 1 and reinserts it before the head (2, 1); list_move then
    // puts it back right after the head (1, 2).
    list_move_tail(&e[0].list, &h);
    EXPECT_EQ(values(&h), (std::vector<int>{2, 1}));
    list_move(&e[0].list, &h);
    EXPECT_EQ(values(&h), (std::vector<int>{1, 2}));
}

/* ---- utils.h ---- */

TEST(Utils, CallocAGivesAlignedZeroedChunks)
{
    char *name = nullptr;
    uint64_t *nums = nullptr;
    void *tail = nullptr;
    // calloc_a takes the head size, then pairs of an out-pointer and a size; the sizes are cast to
    // size_t because variadic arguments keep the type they are passed with.
    auto *head = static_cast<char *>(calloc_a(3, &name, size_t(5), &nums, 4 * sizeof(uint64_t),
                                              &tail, size_t(1)));
    ASSERT_NE(head, nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(nums, nullptr);
    // Every chunk start must be a multiple of 8, including the 64-bit numbers that follow the
    // 5-byte name.
    for (void *p : {static_cast<void *>(name), static_cast<void *>(nums), tail})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    // Chunks follow in argument order without overlapping: the head's 3 bytes, then the name's 5,
    // then 4 uint64_t values, then the tail.
    EXPECT_GE(name, head + 3);
    EXPECT_GE(reinterpret_cast<char *>(nums), name + 5);
    EXPECT_GE(static_cast<char *>(tail), reinterpret_cast<char *>(nums + 4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(nums[i], 0u);
    // Each region is filled up to exactly its requested size.
    memset(head, 1, 3);
    memset(name, 2, 5);
    memset(nums, 3, 4 * sizeof(uint64_t));
    memset(tail, 4, 1); /* all inside the one block (ASan checks) */
    // One free releases the head and every chunk together, since they share a single allocation.
    free(head);

    // With no pairs, calloc_a returns just the zeroed head block.
    void *only = calloc_a(16);
    ASSERT_NE(only, nullptr);
    free(only);
}

TEST(Utils, ByteOrder)
{
    // The bytes are fixed in memory order and copied with memcpy, so the raw values differ by host
    // byte order while the converted values must not.
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint16_t v16;
    uint32_t v32;
    uint64_t v64;
    memcpy(&v16, bytes, 2);
    memcpy(&v32, bytes, 4);
    memcpy(&v64, bytes, 8);
    // Big-endian reads the first byte as most significant (0x0102), little-endian the last
    // (0x0201).
    EXPECT_EQ(be16_to_cpu(v16), 0x0102);
    EXPECT_EQ(be32_to_cpu(v32), 0x01020304u);
    EXPECT_EQ(be64_to_cpu(v64), 0x0102030405060708ull);
    EXPECT_EQ(le16_to_cpu(v16), 0x0201);
    EXPECT_EQ(le32_to_cpu(v32), 0x04030201u);
    EXPECT_EQ(le64_to_cpu(v64), 0x0807060504030201ull);
    // The cpu_to_ conversions are the inverses: converting the expected host value back must give
    // the raw memory value again.
    EXPECT_EQ(cpu_to_be32(0x01020304u), v32);
    EXPECT_EQ(cpu_to_le32(0x04030201u), v32);
    EXPECT_EQ(cpu_to_be16(uint16_t(0x0102)), v16);
    EXPECT_EQ(cpu_to_le64(0x0807060504030201ull), v64);
    // Breaks the build, not the run, if the condition holds.
    BUILD_BUG_ON(sizeof(uint32_t) != 4);
}

TEST(Utils, RingBufferIsMirrored)
{
    struct Case {
        uint32_t x;
        unsigned order;
    };
    // cbuf_order gives the smallest order whose power of two is at least x: 3 needs 4 = 2^2, and
    // 4097 needs 8192 = 2^13.
    for (const Case &c : {Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{4096, 12}, Case{4097, 13}})
        EXPECT_EQ(cbuf_order(c.x), c.order) << c.x;
    // Order 0 is exactly one page.
    EXPECT_EQ(cbuf_size(0), static_cast<unsigned long>(sysconf(_SC_PAGESIZE)));

    const unsigned order = 13;
    const unsigned long size = cbuf_size(order);
    auto *buf = static_cast<char *>(cbuf_alloc(order));
    ASSERT_NE(buf, nullptr);
    /* A write across the end shows up at the start, and the other way round. */
    memcpy(buf + size - 2, "wrap", 4);
    EXPECT_EQ(std::string(buf, 2), "ap");
    // The mirror works both ways: a write at offset 5 is visible at size + 5.
    buf[5] = 'z';
    EXPECT_EQ(buf[size + 5], 'z');
    // cbuf_free is given the same order used for the allocation, so the whole mirrored range is
    // released.
    cbuf_free(buf, order);
}

TEST(Utils, MkdirP)
{
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created directory's path.
    char tmpl[] = "/tmp/mkdirp.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string deep = std::string(tmpl) + "/a/b/c";
    // mkdir_p takes a writable char pointer, so the path is copied into a NUL-terminated buffer.
    std::vector<char> path(deep.begin(), deep.end());
    path.push_back('\0');
    ASSERT_EQ(mkdir_p(path.data(), 0755), 0);
    EXPECT_EQ(std::string(path.data()), deep); /* restored */
    struct stat st;
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Creating a path that already exists also returns 0.
    EXPECT_EQ(mkdir_p(path.data(), 0755), 0); /* exists: fine */

    std::string file = std::string(tmpl) + "/f";
    // A regular file f makes any path below it impossible to create, so mkdir_p must return -1 for
    // f/x.
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    std::string under_file = file + "/x";
    std::vector<char> bad(under_file.begin(), under_file.end());
    bad.push_back('\0');
    EXPECT_EQ(mkdir_p(bad.data(), 0755), -1);

    // Removes the whole temporary tree, the file included.
    std::string cmd = std::string("rm -rf ") + tmpl;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

/* ---- base64 ---- */

TEST(Base64, KnownVectors)
{
    struct Case {
        std::string plain, encoded;
    };
    // One leftover byte gives two '=' characters, two leftover bytes give one, and multiples of
    // three need none; the last case holds a zero byte, so it is built with an explicit length of
    // 3.
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\x00\xfe", 3), "/wD+"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoded);
        char enc[64];
        // The return value is the encoded length without the terminating NUL.
        ASSERT_EQ(b64_encode(c.plain.data(), c.plain.size(), enc, sizeof(enc)),
                  int(c.encoded.size()));
        EXPECT_EQ(std::string(enc), c.encoded);
        // B64_ENCODE_LEN also counts the NUL: for "foobar" the 8 characters plus the NUL must fit.
        EXPECT_LE(c.encoded.size() + 1, size_t(B64_ENCODE_LEN(c.plain.size())));

        char dec[64];
        // The return value is the number of decoded bytes.
        ASSERT_EQ(b64_decode(c.encoded.c_str(), dec, sizeof(dec)), int(c.plain.size()));
        EXPECT_EQ(std::string(dec, c.plain.size()), c.plain);
        // A NUL follows the decoded bytes even when the data itself contains zero bytes.
        EXPECT_EQ(dec[c.plain.size()], '\0');
    }
}

TEST(Base64, Limits)
{
    // Eight bytes is one short of the nine that encoded "foobar" needs.
    char buf[8];
    /* "foobar" needs 8 characters plus the NUL. */
    EXPECT_EQ(b64_encode("foobar", 6, buf, 8), -1);
    char ok[9];
    EXPECT_EQ(b64_encode("foobar", 6, ok, sizeof(ok)), 8);
    /* Decoding needs room for the bytes. */
    EXPECT_EQ(b64_decode("Zm9vYmFy", buf, 5), -1);
    EXPECT_EQ(b64_decode("Zm9vYmFy", buf, 6), 6);
    // A newline inside the input is skipped.
    EXPECT_EQ(b64_decode("Zm9v\nYmFy", buf, sizeof(buf)), 6);

    // Rejected inputs: a length that is not a multiple of four, a character outside the alphabet,
    // too much padding, padding followed by data, and a last character before the padding whose
    // unused bits are not zero.
    for (const char *bad : {"Zm9", "Zm9v!", "Z===", "Zm=v", "Zh==", "Zm9vY", "Zm8=x"})
        EXPECT_EQ(b64_decode(bad, buf, sizeof(buf)), -1) << bad;
}

/* ---- kvlist ---- */

TEST(Kvlist, SetGetReplaceDelete)
{
    kvlist kv;
    // kvlist_strlen sizes each value as a string, so kvlist_set copies the text into the list's
    // own storage.
    kvlist_init(&kv, kvlist_strlen);
    EXPECT_EQ(kvlist_get(&kv, "x"), nullptr);
    EXPECT_TRUE(kvlist_set(&kv, "b", "two"));
    EXPECT_TRUE(kvlist_set(&kv, "a", "one"));
    // Setting an existing key replaces its value, here with a longer one.
    EXPECT_TRUE(kvlist_set(&kv, "b", "second value"));
    EXPECT_STREQ(static_cast<char *>(kvlist_get(&kv, "a")), "one");
    EXPECT_STREQ(static_cast<char *>(kvlist_get(&kv, "b")), "second value");

    std::vector<std::string> seen;
    const char *name;
    char *value;
    // The walk yields keys in sorted order: "a" comes before "b" although "b" was set first.
    kvlist_for_each(&kv, name, value) seen.push_back(std::string(name) + "=" + value);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=one", "b=second value"}));

    EXPECT_TRUE(kvlist_delete(&kv, "a"));
    // Deleting a key that is not there returns false.
    EXPECT_FALSE(kvlist_delete(&kv, "a"));
    EXPECT_EQ(kvlist_get(&kv, "a"), nullptr);
    // After kvlist_free the list is empty but can still be queried.
    kvlist_free(&kv);
    EXPECT_EQ(kvlist_get(&kv, "b"), nullptr);
}

TEST(Kvlist, BlobValuesAreCopied)
{
    kvlist kv;
    // kvlist_blob_len sizes each value as a blob attribute, so the whole attribute is copied.
    kvlist_init(&kv, kvlist_blob_len);
    blob_buf b{};
    blob_buf_init(&b, 0);
    // attr points into b's buffer and carries id 3.
    blob_attr *attr = blob_put_u32(&b, 3, 0xdeadbeef);
    ASSERT_TRUE(kvlist_set(&kv, "attr", attr));
    blob_buf_free(&b); /* the stored copy outlives the buffer */
    auto *stored = static_cast<blob_attr *>(kvlist_get(&kv, "attr"));
    ASSERT_NE(stored, nullptr);
    // Both the id and the payload outlive the release of the source buffer.
    EXPECT_EQ(blob_id(stored), 3u);
    EXPECT_EQ(blob_get_u32(stored), 0xdeadbeefu);
    kvlist_free(&kv);
}

/* ---- safe_list ---- */

struct SafeItem {
    int v;
    safe_list list;
};

// State shared by one walk: the visit order, every item so that callbacks can reach the others,
// the value at which visit returns nonzero, and an optional change made at each visit.
struct Walk {
    std::vector<int> seen;
    std::vector<SafeItem *> items;
    int stop_at = -1;
    void (*action)(Walk &w, SafeItem *cur) = nullptr;
};

// Callback for safe_list_for_each: records the item, lets the action change the list, and returns
// the item's value at stop_at, so a case can check that safe_list_for_each passes that value back
// (2 in "stop early").
int visit(void *ctx, safe_list *l)
{
    auto *w = static_cast<Walk *>(ctx);
    SafeItem *cur = container_of(l, SafeItem, list);
    w->seen.push_back(cur->v);
    if (w->action)
        w->action(*w, cur);
    return cur->v == w->stop_at ? cur->v : 0;
}

TEST(SafeList, CallbacksMayChangeTheList)
{
    struct Case {
        const char *name;
        void (*action)(Walk &w, SafeItem *cur);
        int stop_at;
        std::vector<int> want_seen;
        int want_ret;
    };
    // Static so that the capture-free lambdas in the table, which convert to function pointers,
    // can name it.
    static SafeItem extra{99, {}};
    // Items are 1 to 4 in order. Removing the current item must not end the walk; removing item 3
    // while on 2 skips it; removing everything while on 1 ends the walk; an item appended while on
    // the last one is not visited in that walk.
    const Case cases[] = {
        {"plain", nullptr, -1, {1, 2, 3, 4}, 0},
        {"delete current", [](Walk &, SafeItem *c) { safe_list_del(&c->list); }, -1, {1, 2, 3, 4}, 0},
        {"delete next",
         [](Walk &w, SafeItem *c) {
             // While on 2, removes the item holding 3, which the walk would visit next.
             if (c->v == 2)
                 safe_list_del(&w.items[2]->list);
         },
         -1,
         {1, 2, 4},
         0},
        {"delete all",
         [](Walk &w, SafeItem *c) {
             // Removes every item, the current one included, so only 1 is seen.
             if (c->v == 1)
                 for (SafeItem *i : w.items) safe_list_del(&i->list);
         },
         -1,
         {1},
         0},
        {"add at end",
         [](Walk &w, SafeItem *c) {
             // items[0] is first, so its prev link is the head's; container_of turns that link
             // back into the head, so safe_list_add appends to the end.
             if (c->v == 4)
                 safe_list_add(&extra.list, container_of(w.items[0]->list.list.prev, safe_list, list));
         },
         -1,
         {1, 2, 3, 4},
         0},
        {"stop early", nullptr, 2, {1, 2}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SAFE_LIST(head);
        SafeItem items[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
        Walk w;
        for (SafeItem &i : items) {
            // safe_list_add appends, so the order is 1, 2, 3, 4.
            safe_list_add(&i.list, &head);
            w.items.push_back(&i);
        }
        w.action = c.action;
        w.stop_at = c.stop_at;
        // safe_list_for_each returns 0 when every callback returned 0, and otherwise the nonzero
        // value that ended the walk.
        EXPECT_EQ(safe_list_for_each(&head, visit, &w), c.want_ret);
        EXPECT_EQ(w.seen, c.want_seen);
    }
}

TEST(SafeList, AddFirstAndAppendDuringWalk)
{
    SAFE_LIST(head);
    SafeItem a{1, {}}, b{2, {}}, c{3, {}};
    safe_list_add(&b.list, &head);
    // safe_list_add_first puts a before b, giving 1, 2.
    safe_list_add_first(&a.list, &head);
    Walk w;
    w.items = {&a, &b, &c};
    // Appends c through the head, found the same way as in "add at end".
    w.action = [](Walk &walk, SafeItem *cur) {
        if (cur->v == 1) /* appended while walking: visited in this walk */
            safe_list_add(&walk.items[2]->list,
                          container_of(walk.items[0]->list.list.prev, safe_list, list));
    };
    safe_list_for_each(&head, visit, &w);
    EXPECT_EQ(w.seen, (std::vector<int>{1, 2, 3}));
    // The walk leaves all three items linked.
    EXPECT_FALSE(safe_list_empty(&head));
}

TEST(SafeList, NestedWalksSurviveDeletion)
{
    SAFE_LIST(head);
    SafeItem items[3] = {{1, {}}, {2, {}}, {3, {}}};
    for (SafeItem &i : items) safe_list_add(&i.list, &head);

    struct Outer {
        safe_list *head;
        SafeItem *items;
        std::vector<int> outer, inner;
    } o{&head, items, {}, {}};
    safe_list_for_each(
        &head,
        [](void *ctx, safe_list *l) {
            auto *o = static_cast<Outer *>(ctx);
            o->outer.push_back(container_of(l, SafeItem, list)->v);
            // Runs only on the first outer visit, so the inner walk happens once.
            if (o->outer.size() == 1) {
                /* The inner walk removes element 2, which the outer walk would visit next. */
                safe_list_for_each(
                    o->head,
                    [](void *ctx2, safe_list *l2) {
                        auto *o2 = static_cast<Outer *>(ctx2);
                        SafeItem *cur = container_of(l2, SafeItem, list);
                        o2->inner.push_back(cur->v);
                        if (cur->v == 2)
                            safe_list_del(l2);
                        return 0;
                    },
                    o);
            }
            return 0;
        },
        &o);
    // The inner walk sees all three items and removes 2; the outer walk, paused on 1, then moves
    // on to 3.
    EXPECT_EQ(o.inner, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(o.outer, (std::vector<int>{1, 3}));
}

/* ---- md5 ---- */

std::string hex(const uint8_t *d)
{
    // Turns a 16-byte digest into 32 lowercase hex digits; b holds two digits and the NUL that
    // snprintf writes.
    std::string s;
    char b[3];
    for (int i = 0; i < 16; ++i) {
        snprintf(b, sizeof(b), "%02x", d[i]);
        s += b;
    }
    return s;
}

TEST(Md5, KnownDigests)
{
    struct Case {
        std::string text, digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16];
        md5_ctx_t ctx;
        md5_begin(&ctx);
        md5_hash(c.text.data(), c.text.size(), &ctx);
        md5_end(out, &ctx);
        EXPECT_EQ(hex(out), c.digest);

        /* Fed in uneven pieces the digest is the same. */
        md5_begin(&ctx);
        // Piece sizes grow as 1, 3, 7, 15, 31, 63, each clipped to what is left: the 80-character
        // case feeds 1, 3, 7, 15 and 31 bytes, then the last 23 bytes from position 57, so pieces
        // straddle the 64-byte block boundary.
        for (std::size_t pos = 0, step = 1; pos < c.text.size(); pos += step, step = step * 2 + 1)
            md5_hash(c.text.data() + pos, std::min(step, c.text.size() - pos), &ctx);
        md5_end(out, &ctx);
        EXPECT_EQ(hex(out), c.digest);
    }
}

TEST(Md5, FileDigest)
{
    char path[] = "/tmp/md5test.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    /* 10000 bytes of 'a' spans several read blocks. */
    std::string data(10000, 'a');
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);

    uint8_t out[16], want[16];
    // md5sum returns the number of bytes it read.
    EXPECT_EQ(md5sum(path, out), 10000);
    md5_ctx_t ctx;
    md5_begin(&ctx);
    md5_hash(data.data(), data.size(), &ctx);
    md5_end(want, &ctx);
    EXPECT_EQ(hex(out), hex(want));
    unlink(path);
    // After unlink the file is gone and md5sum returns -1.
    EXPECT_EQ(md5sum(path, out), -1);
}

/* ---- ulog ---- */

/* Captures what is written to stderr while it lives. */
struct StderrCapture {
    // Duplicate of the original stderr, used to put it back.
    int saved;
    char path[32] = "/tmp/ulogtest.XXXXXX";
    int fd;
    StderrCapture()
    {
        // Flushes first so output buffered before the redirect still reaches the real stderr.
        fflush(stderr);
        saved = dup(2);
        fd = mkstemp(path);
        // From here until finish, fd 2 refers to the temporary file.
        dup2(fd, 2);
    }
    std::string finish()
    {
        // Flushes again so every captured line reaches the file before stderr is switched back.
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string out;
        char buf[256];
        // The writes left the shared file offset at the end, so reading starts over from the
        // beginning.
        lseek(fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, size_t(n));
        close(fd);
        unlink(path);
        return out;
    }
};

TEST(Ulog, StdioChannelAndThreshold)
{
    // The stdio channel writes to stderr; with the threshold at LOG_NOTICE, error, warning and
    // notice pass while info and debug are dropped.
    ulog_open(ULOG_STDIO, LOG_DAEMON, "test");
    ulog_threshold(LOG_NOTICE);
    StderrCapture cap;
    ULOG_ERR("error %d\n", 1);
    ULOG_WARN("warning\n");
    ULOG_NOTE("note\n");
    ULOG_INFO("info is below the threshold\n");
    ULOG_DBG("debug too\n");
    // Raising the threshold to LOG_DEBUG lets the next debug line through.
    ulog_threshold(LOG_DEBUG);
    ULOG_DBG("debug now\n");
    EXPECT_EQ(cap.finish(), "error 1\nwarning\nnote\ndebug now\n");
    ulog_close();
}

TEST(Ulog, SyslogChannelDoesNotTouchStderr)
{
    // With only the syslog channel open, nothing may appear on stderr.
    ulog_open(ULOG_SYSLOG, LOG_USER, "ubox-test");
    StderrCapture cap;
    ULOG_INFO("to syslog only\n");
    EXPECT_EQ(cap.finish(), "");
    ulog_close();
    // Leaves the channel on stdio for the code that runs afterwards.
    ulog_open(ULOG_STDIO, LOG_USER, nullptr);
}

/* ---- uloop fd hook ---- */

TEST(UloopFdHook, ReportsAddChangeAndDelete)
{
    ASSERT_EQ(uloop_init(), 0);
    // Static so the capture-free lambda stored in uloop_fd_set_cb can reach it.
    static std::vector<std::pair<uloop_fd *, unsigned>> calls;
    calls.clear();
    // The hook receives the new event flags on each add and 0 on delete.
    uloop_fd_set_cb = [](uloop_fd *fd, unsigned int events) { calls.emplace_back(fd, events); };

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    uloop_fd u{};
    u.fd = fds[0];
    // A no-op callback; the loop never runs in this test.
    u.cb = [](uloop_fd *, unsigned int) {};
    uloop_fd_add(&u, ULOOP_READ);
    // Re-adding a registered fd with other flags reports the new flags.
    uloop_fd_add(&u, ULOOP_READ | ULOOP_EDGE_TRIGGER);
    uloop_fd_delete(&u);
    uloop_fd_delete(&u); /* not registered: no report */
    // With the hook cleared, the following add and delete report nothing.
    uloop_fd_set_cb = nullptr;
    uloop_fd_add(&u, ULOOP_READ);
    uloop_fd_delete(&u);

    const std::vector<std::pair<uloop_fd *, unsigned>> want = {
        {&u, ULOOP_READ}, {&u, ULOOP_READ | ULOOP_EDGE_TRIGGER}, {&u, 0}};
    EXPECT_EQ(calls, want);
    close(fds[0]);
    close(fds[1]);
    uloop_done();
}

} // namespace
