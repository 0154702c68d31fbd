// AVL tree and versioned lists: lookups, ordering with duplicates, iteration variants, and
// randomized insert/delete runs checked against std::multimap plus the tree's own invariants.
#include "libubox/avl.h"
#include "libubox/avl-cmp.h"
#include "libubox/blob.h"
#include "libubox/vlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using Pair = std::pair<int, int>;

struct Item {
    int key = 0;
    // Duplicates share a key, so the tag records insertion order and lets the model and the tree
    // be compared one element at a time.
    int tag = 0; /* tells duplicates apart */
    avl_node node{};
};

// Compares ints and returns -1, 0 or 1; when the tree's ptr is non-null, it also counts each call
// through that int.
int int_cmp(const void *k1, const void *k2, void *ptr)
{
    if (ptr)
        ++*static_cast<int *>(ptr);
    const int a = *static_cast<const int *>(k1);
    const int b = *static_cast<const int *>(k2);
    return a < b ? -1 : a > b;
}

/* Height of the subtree, or -1000 when some invariant is broken below `n`. */
int check_subtree(const avl_node *n, const avl_node *parent, int *count)
{
    // Walks the tree links and checks that each node's parent pointer is right, that it is a
    // leader, that balance equals right height minus left height and stays within ±1, and that
    // keys strictly increase in order; the node count is added to *count.
    if (!n)
        return 0;
    // Equal keys after the first are chained in the list only, so a node in the tree structure
    // that is not a leader is a broken invariant.
    if (n->parent != parent || !n->leader)
        return -1000;
    ++*count;
    const int hl = check_subtree(n->left, n, count);
    const int hr = check_subtree(n->right, n, count);
    // The -1000 from any subtree is negative, so this test passes it up to the root.
    if (hl < 0 || hr < 0 || hr - hl != n->balance || std::abs(hr - hl) > 1)
        return -1000;
    if (n->left && int_cmp(n->left->key, n->key, nullptr) >= 0)
        return -1000;
    if (n->right && int_cmp(n->right->key, n->key, nullptr) <= 0)
        return -1000;
    return 1 + std::max(hl, hr);
}

/* The tree agrees with the model: same (key, tag) sequence in list order, balanced tree of
 * exactly one leader per distinct key, count matches. */
void expect_matches(avl_tree *tree, const std::multimap<int, int> &model)
{
    std::vector<std::pair<int, int>> got;
    Item *it;
    // The list walk visits duplicates too, so got is compared with the full multimap and not just
    // with the distinct keys.
    avl_for_each_element(tree, it, node) got.emplace_back(it->key, it->tag);
    std::vector<std::pair<int, int>> want(model.begin(), model.end());
    ASSERT_EQ(got, want);
    ASSERT_EQ(tree->count, model.size());

    int leaders = 0;
    ASSERT_GE(check_subtree(tree->root, nullptr, &leaders), 0) << "tree invariant broken";
    std::size_t distinct = 0;
    // Jumping with upper_bound counts each distinct key once; this must equal the number of
    // leaders found in the tree.
    for (auto i = model.begin(); i != model.end(); i = model.upper_bound(i->first)) ++distinct;
    ASSERT_EQ(std::size_t(leaders), distinct);
}

class AvlTest : public ::testing::Test
{
protected:
    // The true flag allows duplicate keys in the default fixture tree.
    void SetUp() override { avl_init(&tree, int_cmp, true, nullptr); }

    Item *add(int key, int tag = 0)
    {
        // Items live behind unique_ptr so their addresses, which the tree holds, stay the same as
        // the vector grows.
        items.push_back(std::make_unique<Item>());
        Item *i = items.back().get();
        i->key = key;
        i->tag = tag;
        // The node's key points at the item's own key, so the item must not move while it is in
        // the tree.
        i->node.key = &i->key;
        EXPECT_EQ(avl_insert(&tree, &i->node), 0);
        return i;
    }

    avl_tree tree{};
    std::vector<std::unique_ptr<Item>> items;
};

TEST_F(AvlTest, EmptyTree)
{
    Item *it = nullptr;
    int key = 1;
    EXPECT_TRUE(avl_is_empty(&tree));
    EXPECT_EQ(avl_find(&tree, &key), nullptr);
    EXPECT_EQ(avl_find_ge_element(&tree, &key, it, node), nullptr);
    EXPECT_EQ(avl_find_le_element(&tree, &key, it, node), nullptr);
    int visited = 0;
    avl_for_each_element(&tree, it, node)++ visited;
    avl_for_each_element_reverse(&tree, it, node)++ visited;
    EXPECT_EQ(visited, 0);
}

TEST_F(AvlTest, LookupsAroundKeys)
{
    for (int k : {10, 20, 30}) add(k);
    add(20, 1);
    add(20, 2);

    struct Case {
        int key;
        int eq_tag;  /* tag of avl_find_element, -1 = NULL */
        int le_key, le_tag;
        int ge_key, ge_tag;
    };
    // At key 20, avl_find and avl_find_ge return the first duplicate inserted (tag 0), while
    // avl_find_le returns the last (tag 2); keys below 10 or above 30 have no le or ge neighbour.
    const Case cases[] = {
        {5, -1, -1, -1, 10, 0},  {10, 0, 10, 0, 10, 0}, {15, -1, 10, 0, 20, 0},
        {20, 0, 20, 2, 20, 0},   {25, -1, 20, 2, 30, 0}, {30, 0, 30, 0, 30, 0},
        {35, -1, 30, 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        Item *it = nullptr;
        Item *eq = avl_find_element(&tree, &c.key, it, node);
        EXPECT_EQ(eq ? eq->tag : -1, c.eq_tag);
        if (eq) {
            EXPECT_EQ(eq->key, c.key);
        }
        Item *le = avl_find_le_element(&tree, &c.key, it, node);
        EXPECT_EQ(le ? le->key : -1, c.le_key);
        EXPECT_EQ(le ? le->tag : -1, c.le_tag);
        Item *ge = avl_find_ge_element(&tree, &c.key, it, node);
        EXPECT_EQ(ge ? ge->key : -1, c.ge_key);
        EXPECT_EQ(ge ? ge->tag : -1, c.ge_tag);
    }
}

TEST_F(AvlTest, DuplicatesRefusedUnlessAllowed)
{
    avl_tree unique;
    avl_init(&unique, int_cmp, false, nullptr);
    Item a, b;
    a.key = b.key = 7;
    a.node.key = &a.key;
    b.node.key = &b.key;
    EXPECT_EQ(avl_insert(&unique, &a.node), 0);
    // Without duplicates allowed, the second insert of key 7 returns -1 and the count stays at 1.
    EXPECT_EQ(avl_insert(&unique, &b.node), -1);
    EXPECT_EQ(unique.count, 1u);
}

TEST_F(AvlTest, CompareGetsTreePointer)
{
    int calls = 0;
    // Re-initialising with &calls as ptr makes int_cmp count its calls, which shows that the tree
    // passes its ptr to the comparator.
    avl_init(&tree, int_cmp, false, &calls);
    add(1);
    add(2);
    int key = 2;
    EXPECT_NE(avl_find(&tree, &key), nullptr);
    EXPECT_GT(calls, 0);
}

TEST_F(AvlTest, IterationVariants)
{
    for (int k : {4, 2, 5, 1, 3}) add(k);
    Item *it, *tmp;

    std::vector<int> fwd, rev, from3, to3, range;
    avl_for_each_element(&tree, it, node) fwd.push_back(it->key);
    avl_for_each_element_reverse(&tree, it, node) rev.push_back(it->key);
    int k3 = 3, k2 = 2, k4 = 4;
    Item *three = avl_find_element(&tree, &k3, it, node);
    // Starting from the node for key 3, the to-last walk covers 3, 4, 5 and the first-to walk
    // covers 1, 2, 3; both ends are included.
    avl_for_element_to_last(&tree, three, it, node) from3.push_back(it->key);
    avl_for_first_to_element(&tree, three, it, node) to3.push_back(it->key);
    avl_for_element_range(avl_find_element(&tree, &k2, it, node),
                          avl_find_element(&tree, &k4, it, node), it, node)
        range.push_back(it->key);
    EXPECT_EQ(fwd, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rev, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(from3, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(to3, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(range, (std::vector<int>{2, 3, 4}));

    EXPECT_TRUE(avl_is_first(&tree, &avl_first_element(&tree, it, node)->node));
    EXPECT_TRUE(avl_is_last(&tree, &avl_last_element(&tree, it, node)->node));
    EXPECT_EQ(avl_next_element(three, node)->key, 4);
    EXPECT_EQ(avl_prev_element(three, node)->key, 2);

    /* Deleting the current element inside the safe loops. */
    std::vector<int> seen;
    // The safe variants read the next element before the body runs, so deleting the current one
    // (odd keys 5, 3, 1) still lets all five be visited.
    avl_for_each_element_reverse_safe(&tree, it, node, tmp)
    {
        seen.push_back(it->key);
        if (it->key % 2)
            avl_delete(&tree, &it->node);
    }
    EXPECT_EQ(seen, (std::vector<int>{5, 4, 3, 2, 1}));
    seen.clear();
    avl_for_each_element_safe(&tree, it, node, tmp)
    {
        seen.push_back(it->key);
        avl_delete(&tree, &it->node);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 4}));
    EXPECT_TRUE(avl_is_empty(&tree));
    // Once the last element is deleted, the root pointer is null as well as the count reaching
    // zero.
    EXPECT_EQ(tree.root, nullptr);
}

TEST_F(AvlTest, RemoveAllElementsVisitsEachOnce)
{
    for (int k : {3, 1, 2, 2}) add(k);
    Item *it, *tmp;
    std::vector<int> seen;
    // Takes out every element in ascending order, with both 2s, and leaves the list empty as well
    // as the tree.
    avl_remove_all_elements(&tree, it, node, tmp) seen.push_back(it->key);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 3}));
    EXPECT_TRUE(avl_is_empty(&tree));
    EXPECT_TRUE(list_empty(&tree.list_head));
}

/* Random inserts and deletes (many duplicates) against std::multimap, which keeps equal
 * keys in insertion order just as the tree must. */
TEST_F(AvlTest, RandomizedAgainstMultimap)
{
    for (unsigned seed : {1u, 2u, 3u, 42u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        // The tree is re-initialised before the items are cleared, so it keeps no links into the
        // freed items of the previous seed.
        avl_init(&tree, int_cmp, true, nullptr);
        items.clear();
        std::multimap<int, int> model;
        std::vector<Item *> live;
        int next_tag = 0;

        for (int step = 0; step < 3000; ++step) {
            // About 55% of steps insert, and a step is always an insert when nothing is live, so
            // the tree grows over the run.
            const bool insert = live.empty() || rng() % 100 < 55;
            if (insert) {
                // Keys are limited to 0..199 over 3000 steps, so most keys get many duplicates.
                const int key = int(rng() % 200);
                const int tag = next_tag++;
                live.push_back(add(key, tag));
                model.emplace(key, tag);
            } else {
                // The victim is removed from the model by its exact tag, because erasing the first
                // entry with that key would not match the element the tree deletes.
                const std::size_t idx = rng() % live.size();
                Item *victim = live[idx];
                live.erase(live.begin() + long(idx));
                auto range = model.equal_range(victim->key);
                for (auto i = range.first; i != range.second; ++i)
                    if (i->second == victim->tag) {
                        model.erase(i);
                        break;
                    }
                avl_delete(&tree, &victim->node);
            }
            // The full check is costly, so it runs only every 97th step; bound lookups run on
            // every step.
            if (step % 97 == 0)
                expect_matches(&tree, model);

            /* Lookups agree with the model's bounds. */
            const int probe = int(rng() % 210) - 5;
            Item *it = nullptr;
            Item *ge = avl_find_ge_element(&tree, &probe, it, node);
            auto lb = model.lower_bound(probe);
            ASSERT_EQ(ge != nullptr, lb != model.end());
            if (ge) {
                // avl_find_ge must give the first duplicate of the lowest key ≥ probe, which is
                // multimap's lower_bound.
                ASSERT_EQ(std::make_pair(ge->key, ge->tag), Pair(*lb));
            }
            Item *le = avl_find_le_element(&tree, &probe, it, node);
            auto ub = model.upper_bound(probe);
            ASSERT_EQ(le != nullptr, ub != model.begin());
            if (le) {
                // avl_find_le must give the last duplicate of the highest key ≤ probe, which is
                // the element just before upper_bound.
                ASSERT_EQ(std::make_pair(le->key, le->tag), Pair(*std::prev(ub)));
            }
            Item *eq = avl_find_element(&tree, &probe, it, node);
            auto first = model.find(probe);
            ASSERT_EQ(eq != nullptr, first != model.end());
            if (eq) {
                // An exact find returns the earliest inserted duplicate, which is what lower_bound
                // gives for that key.
                ASSERT_EQ(eq->tag, model.lower_bound(probe)->second);
            }
        }
        expect_matches(&tree, model);
    }
}

TEST(AvlCmp, Strings)
{
    EXPECT_EQ(avl_strcmp("a", "a", nullptr), 0);
    EXPECT_LT(avl_strcmp("a", "b", nullptr), 0);
    EXPECT_GT(avl_strcmp("b", "a", nullptr), 0);

    struct Named {
        std::string name;
        avl_node node{};
    };
    avl_tree tree;
    avl_init(&tree, avl_strcmp, false, nullptr);
    // Sorted by strcmp, "br-lan" comes before "eth0" and "eth0" before "eth1", whatever the
    // insertion order.
    Named n[3] = {{"eth1"}, {"br-lan"}, {"eth0"}};
    for (Named &x : n) {
        // The key points into each std::string's buffer, so the Named entries must not move or
        // change while they are in the tree.
        x.node.key = x.name.c_str();
        ASSERT_EQ(avl_insert(&tree, &x.node), 0);
    }
    std::vector<std::string> order;
    Named *it;
    avl_for_each_element(&tree, it, node) order.push_back(it->name);
    EXPECT_EQ(order, (std::vector<std::string>{"br-lan", "eth0", "eth1"}));
}

TEST(AvlCmp, BlobsOrderByLengthThenBytes)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    blob_attr *short_a = blob_put_string(&b, 1, "ab");
    blob_attr *short_b = blob_put_string(&b, 1, "ac");
    blob_attr *longer = blob_put_string(&b, 1, "aaa");
    blob_attr *same = blob_put_string(&b, 1, "ab");
    // Same-length blobs compare by bytes ("ab" < "ac"); a longer blob sorts after a shorter one
    // whatever its bytes ("aaa" > "ac").
    EXPECT_LT(avl_blobcmp(short_a, short_b, nullptr), 0);
    EXPECT_LT(avl_blobcmp(short_b, longer, nullptr), 0);
    EXPECT_GT(avl_blobcmp(longer, short_a, nullptr), 0);
    EXPECT_EQ(avl_blobcmp(short_a, same, nullptr), 0);
    blob_buf_free(&b);
}

/* ---- vlist ---- */

struct VNode {
    std::string name;
    int value = 0;
    vlist_node node{};
};

// An empty name and -1 stand for the side of the update that is absent: no old node on insert, no
// new node on delete.
struct Change {
    std::string new_name, old_name;
    int new_value, old_value;
    bool operator==(const Change &) const = default;
};

class VlistTest : public ::testing::Test
{
protected:
    // n is the incoming node and o the one already in the tree; only o means a removal, only n an
    // insertion, and both a replacement.
    static void on_update(vlist_tree *tree, vlist_node *n, vlist_node *o)
    {
        (void)tree;
        // The callback is given no fixture pointer, so it reaches the fixture through the static
        // current.
        VlistTest *self = current;
        VNode *nn = n ? container_of(n, VNode, node) : nullptr;
        VNode *on = o ? container_of(o, VNode, node) : nullptr;
        self->changes.push_back(
            {nn ? nn->name : "", on ? on->name : "", nn ? nn->value : -1, on ? on->value : -1});
        /* Whatever left the tree is freed by the owner, as a program would. */
        if (n && o && tree->keep_old)
            delete nn;
        else if (o)
            delete on;
    }

    void SetUp() override
    {
        current = this;
        vlist_init(&tree, avl_strcmp, on_update);
    }
    // vlist_flush_all sends every remaining node through on_update, which frees them.
    void TearDown() override { vlist_flush_all(&tree); }

    void add(const std::string &name, int value)
    {
        // The node is on the heap and its key points into n->name, so the key stays valid until
        // on_update deletes the node.
        auto *n = new VNode{name, value};
        vlist_add(&tree, &n->node, n->name.c_str());
    }

    std::vector<std::pair<std::string, int>> contents()
    {
        std::vector<std::pair<std::string, int>> out;
        VNode *it;
        vlist_for_each_element(&tree, it, node) out.emplace_back(it->name, it->value);
        return out;
    }

    static inline VlistTest *current = nullptr; /* the callback's way back to the fixture */
    vlist_tree tree{};
    std::vector<Change> changes;
};

TEST_F(VlistTest, UpdateCallbackForNewReplacedAndFlushed)
{
    add("a", 1);
    add("b", 2);
    EXPECT_EQ(changes, (std::vector<Change>{{"a", "", 1, -1}, {"b", "", 2, -1}}));
    changes.clear();

    // vlist_update starts a new generation; at the next flush, nodes not added again since then
    // are removed.
    vlist_update(&tree);
    add("b", 20); /* replaces b */
    add("c", 3);  /* new */
    vlist_flush(&tree); /* a was not re-added */
    EXPECT_EQ(changes,
              (std::vector<Change>{{"b", "b", 20, 2}, {"c", "", 3, -1}, {"", "a", -1, 1}}));
    EXPECT_EQ(contents(), (std::vector<std::pair<std::string, int>>{{"b", 20}, {"c", 3}}));

    VNode *it = nullptr;
    EXPECT_EQ(vlist_find(&tree, "c", it, node)->value, 3);
    EXPECT_EQ(vlist_find(&tree, "a", it, node), nullptr);

    changes.clear();
    vlist_flush_all(&tree);
    EXPECT_EQ(changes, (std::vector<Change>{{"", "b", -1, 20}, {"", "c", -1, 3}}));
    EXPECT_TRUE(avl_is_empty(&tree.avl));
}

TEST_F(VlistTest, FlushWithoutUpdateKeepsEverything)
{
    add("a", 1);
    // With no vlist_update first, a belongs to the current generation, so the flush removes
    // nothing.
    vlist_flush(&tree);
    EXPECT_EQ(contents().size(), 1u);
}

TEST_F(VlistTest, KeepOldLeavesTheOldNodeInPlace)
{
    tree.keep_old = true;
    add("a", 1);
    vlist_update(&tree);
    add("a", 2); /* the callback disposes of the new node */
    vlist_flush(&tree);
    EXPECT_EQ(contents(), (std::vector<std::pair<std::string, int>>{{"a", 1}}));
    // The callback saw value 2 as new and 1 as old, but with keep_old the tree still holds the
    // node with value 1.
    EXPECT_EQ(changes.back(), (Change{"a", "a", 2, 1}));
}

TEST_F(VlistTest, ExplicitDelete)
{
    add("a", 1);
    VNode *it = nullptr;
    // An explicit delete reports the node as old with no new node, and the callback frees it.
    vlist_delete(&tree, &vlist_find(&tree, "a", it, node)->node);
    EXPECT_TRUE(contents().empty());
    EXPECT_EQ(changes.back(), (Change{"", "a", -1, 1}));
}

/* Random generations against a map of what each generation added. */
TEST_F(VlistTest, RandomGenerations)
{
    std::mt19937 rng(7);
    std::map<std::string, int> model;
    for (int gen = 0; gen < 60; ++gen) {
        vlist_update(&tree);
        std::map<std::string, int> next;
        // Each generation adds 0 to 11 names taken from k0..k15; repeating a name in the same
        // generation replaces it, so the model keeps the last value.
        const int n = int(rng() % 12);
        for (int i = 0; i < n; ++i) {
            std::string name = "k";
            name += std::to_string(rng() % 16);
            const int value = int(rng() % 1000);
            add(name, value);
            next[name] = value;
        }
        vlist_flush(&tree);
        // After the flush only the names added in this generation remain, so the model is replaced
        // and not merged.
        model = next;
        std::vector<std::pair<std::string, int>> want(model.begin(), model.end());
        ASSERT_EQ(contents(), want) << "generation " << gen;
    }
}

struct SimpleItem {
    int value;
    vlist_simple_node node;
};

TEST(VlistSimple, FlushFreesStaleNodes)
{
    vlist_simple_tree tree;
    // The item type and member name are given so the list can find each item from its node; the
    // items come from calloc and the test never frees them itself.
    vlist_simple_init(&tree, SimpleItem, node);
    auto add = [&](int v) {
        auto *i = static_cast<SimpleItem *>(calloc(1, sizeof(SimpleItem)));
        i->value = v;
        vlist_simple_add(&tree, &i->node);
    };
    add(1);
    add(2);
    vlist_simple_update(&tree);
    add(3);
    // 1 and 2 belong to the generation before vlist_simple_update and were not added again, so the
    // flush drops them and only 3 remains.
    vlist_simple_flush(&tree);
    std::vector<int> seen;
    SimpleItem *it;
    vlist_simple_for_each_element(&tree, it, node) seen.push_back(it->value);
    EXPECT_EQ(seen, (std::vector<int>{3}));

    vlist_simple_tree other;
    vlist_simple_init(&other, SimpleItem, node);
    auto *i = static_cast<SimpleItem *>(calloc(1, sizeof(SimpleItem)));
    i->value = 9;
    vlist_simple_add(&other, &i->node);
    // After the replace, tree lists only other's item 9, 3 is no longer listed, and other is left
    // empty.
    vlist_simple_replace(&tree, &other);
    seen.clear();
    vlist_simple_for_each_element(&tree, it, node) seen.push_back(it->value);
    EXPECT_EQ(seen, (std::vector<int>{9}));
    EXPECT_TRUE(vlist_simple_empty(&other));
    vlist_simple_flush_all(&tree);
    EXPECT_TRUE(vlist_simple_empty(&tree));
}

} // namespace
