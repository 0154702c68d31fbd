// The bus API document: one section per daemon, one per object, one per method, all in the
// order the daemons register them.
#include "apidoc/render.h"

#include <cstddef>
#include <string_view>

namespace api_doc
{
namespace
{

constexpr std::size_t kMaxErrors = sizeof(Method::errors) / sizeof(Method::errors[0]);

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const std::size_t end = text.find(' ');
        out.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return out;
}

bool contains(const std::vector<std::string_view> &list, std::string_view item)
{
    for (std::string_view w : list)
        if (w == item) return true;
    return false;
}

std::span<const blobmsg_policy> policy_of(const ubus_method &m)
{
    if (m.policy == nullptr || m.n_policy <= 0) return {};
    return {m.policy, static_cast<std::size_t>(m.n_policy)};
}

std::span<const ubus_method> methods_of(const ubus_object &obj)
{
    if (obj.methods == nullptr || obj.n_methods <= 0) return {};
    return {obj.methods, static_cast<std::size_t>(obj.n_methods)};
}

const blobmsg_policy *find_arg(std::span<const blobmsg_policy> policy, std::string_view name)
{
    for (const blobmsg_policy &p : policy)
        if (p.name != nullptr && name == p.name) return &p;
    return nullptr;
}

const Code *find_code(std::span<const Code> codes, int code)
{
    for (const Code &c : codes)
        if (c.code == code) return &c;
    return nullptr;
}

std::string_view text(const char *s)
{
    return s != nullptr ? std::string_view{s} : std::string_view{};
}

// The codes of a method: the entries before the first 0.
std::span<const int> errors_of(const Method &doc)
{
    std::size_t n = 0;
    while (n < kMaxErrors && doc.errors[n] != 0) ++n;
    return {doc.errors, n};
}

class Writer
{
  public:
    explicit Writer(std::vector<std::string> &errors) : errors_(errors) {}

    std::string &out() { return out_; }

    void line(std::string_view s = {})
    {
        out_.append(s);
        out_.push_back('\n');
    }

    template <typename... Parts> void put(const Parts &...parts) { (out_.append(parts), ...); }

    template <typename... Parts> void fail(const Parts &...parts)
    {
        std::string msg;
        (msg.append(parts), ...);
        errors_.push_back(std::move(msg));
    }

  private:
    std::string out_;
    std::vector<std::string> &errors_;
};

bool is_built(const Daemon &d, const ubus_method &m)
{
    return d.not_built == nullptr || m.handler != d.not_built;
}

std::string where(const Daemon &d, const ubus_object &obj, std::string_view method = {})
{
    std::string s = std::string(d.name) + ": object `" + std::string(text(obj.name)) + "`";
    if (!method.empty()) s += " method `" + std::string(method) + "`";
    return s;
}

// A cell of a one-line table: no line breaks, no column bars.
bool fits_cell(std::string_view s)
{
    return s.find_first_of("|\n") == std::string_view::npos;
}

void argument_table(Writer &w, const char *heading, std::span<const blobmsg_policy> policy,
                    const std::vector<std::string_view> &required)
{
    w.put("| ", heading, " | type | required |\n");
    w.line("| --- | --- | --- |");
    for (const blobmsg_policy &p : policy)
        w.put("| `", text(p.name), "` | ", type_name(p.type), " | ",
              contains(required, text(p.name)) ? "yes" : "", " |\n");
}

void check_method(Writer &w, const Daemon &d, const ubus_object &obj, const ubus_method &m,
                  const Method &doc)
{
    const std::string at = where(d, obj, text(m.name));
    if (text(doc.does).empty()) w.fail(at, ": says nothing about what it does");
    // A method not built yet is described by what it will do, a built one by what it does.
    const bool future = text(doc.does).starts_with("Will ");
    if (is_built(d, m) && future) w.fail(at, ": built, but its line says what it will do");
    if (!is_built(d, m) && !future)
        w.fail(at, ": not built yet, but its line does not begin with \"Will \"");
    if (!fits_cell(text(doc.does)))
        w.fail(at, ": its line about what it does has '|' or a line break");
    for (std::string_view name : words(text(doc.required)))
        if (find_arg(policy_of(m), name) == nullptr)
            w.fail(at, ": required argument `", name, "` is not in its policy");
    if (doc.nested.member != nullptr) {
        const blobmsg_policy *arg = find_arg(policy_of(m), doc.nested.member);
        if (arg == nullptr || arg->type != BLOBMSG_TYPE_TABLE)
            w.fail(at, ": `", doc.nested.member, "` is no table argument of its policy");
        for (std::string_view name : words(text(doc.nested.required)))
            if (find_arg(doc.nested.policy, name) == nullptr)
                w.fail(at, ": required member `", name, "` is not in the policy of `",
                       doc.nested.member, "`");
    }
    const std::span<const int> codes = errors_of(doc);
    if (codes.size() == kMaxErrors) w.fail(at, ": its error codes do not end with 0");
    int previous = 0;
    for (int code : codes) {
        if (find_code(d.codes, code) == nullptr)
            w.fail(at, ": error code ", std::to_string(code), " is none of ", d.name, "'s codes");
        if (code <= previous) w.fail(at, ": error codes not in ascending order");
        previous = code;
    }
}

void write_method(Writer &w, const Daemon &d, const ubus_object &obj, const ubus_method &m,
                  const Method &doc)
{
    const bool built = is_built(d, m);
    w.put("#### `", text(obj.name), "` ", text(m.name), "\n\n");
    if (!built) w.put("**Not built yet.** ", d.not_built_answer, "\n\n");
    w.put(text(doc.does), "\n\n");

    const std::span<const blobmsg_policy> policy = policy_of(m);
    if (policy.empty()) {
        w.line("Arguments: none.");
    } else {
        argument_table(w, "argument", policy, words(text(doc.required)));
    }
    w.line();
    if (doc.nested.member != nullptr) {
        w.put("Members of `", doc.nested.member, "`:\n\n");
        argument_table(w, "member", doc.nested.policy, words(text(doc.nested.required)));
        w.line();
    }
    if (!text(doc.args).empty()) w.put(text(doc.args), "\n\n");

    w.put(built ? "Reply: " : "Reply, once built: ",
          text(doc.reply).empty() ? "nothing beyond the common fields." : text(doc.reply), "\n\n");

    const std::span<const int> codes = errors_of(doc);
    w.put(built ? "Error codes: " : "Error codes, once built: ");
    if (codes.empty()) w.put("none.");
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const Code *c = find_code(d.codes, codes[i]);
        w.put(i == 0 ? "" : "; ", "`", std::to_string(codes[i]), "` ",
              c != nullptr ? text(c->meaning) : "?");
    }
    w.put(codes.empty() ? "\n\n" : ".\n\n");
}

const Object *doc_of(const Daemon &d, const ubus_object *obj)
{
    for (const Object *doc : d.objects)
        if (doc != nullptr && doc->object == obj) return doc;
    return nullptr;
}

const Method *method_doc(const Object &doc, std::string_view name)
{
    for (const Method &m : doc.methods)
        if (text(m.name) == name) return &m;
    return nullptr;
}

std::size_t not_built_count(const Daemon &d, const ubus_object &obj)
{
    std::size_t n = 0;
    for (const ubus_method &m : methods_of(obj))
        if (!is_built(d, m)) ++n;
    return n;
}

void check_object(Writer &w, const Daemon &d, const ubus_object &obj, const Object &doc)
{
    for (const ubus_method &m : methods_of(obj)) {
        const Method *md = method_doc(doc, text(m.name));
        if (md == nullptr)
            w.fail(where(d, obj, text(m.name)), ": no documentation beside its table entry");
        else
            check_method(w, d, obj, m, *md);
    }
    for (std::size_t i = 0; i < doc.methods.size(); ++i) {
        const std::string_view name = text(doc.methods[i].name);
        bool in_table = false;
        for (const ubus_method &m : methods_of(obj)) in_table = in_table || text(m.name) == name;
        if (!in_table) w.fail(where(d, obj, name), ": documented but not in the method table");
        for (std::size_t j = 0; j < i; ++j)
            if (text(doc.methods[j].name) == name)
                w.fail(where(d, obj, name), ": documented twice");
    }
}

void write_object(Writer &w, const Daemon &d, const ubus_object &obj, const Object &doc)
{
    w.put("### Object `", text(obj.name), "`\n\n", text(doc.about), "\n\n");
    w.line("| method | built | what it does |");
    w.line("| --- | --- | --- |");
    for (const ubus_method &m : methods_of(obj)) {
        const Method *md = method_doc(doc, text(m.name));
        w.put("| ", text(m.name), " | ", is_built(d, m) ? "yes" : "not yet", " | ",
              md != nullptr && fits_cell(text(md->does)) ? text(md->does) : "", " |\n");
    }
    w.line();
    for (const ubus_method &m : methods_of(obj))
        if (const Method *md = method_doc(doc, text(m.name))) write_method(w, d, obj, m, *md);
}

void write_daemon(Writer &w, const Daemon &d)
{
    w.put("## ", d.name, "\n\n", d.about, "\n\n");
    w.put("| code | ", d.code_name_heading, " | meaning |\n");
    w.line("| ---: | --- | --- |");
    for (const Code &c : d.codes)
        w.put("| ", std::to_string(c.code), " | ", text(c.name), " | ", text(c.meaning), " |\n");
    w.line();

    for (const Object *doc : d.objects) {
        bool registered = false;
        for (const ubus_object *obj : d.registered) registered = registered || doc->object == obj;
        if (!registered)
            w.fail(d.name, ": documentation of an object that is not registered: `",
                   doc->object != nullptr ? text(doc->object->name) : "?", "`");
    }
    for (const ubus_object *obj : d.registered) {
        const Object *doc = doc_of(d, obj);
        if (doc == nullptr) {
            w.fail(where(d, *obj), ": registered without documentation");
            continue;
        }
        check_object(w, d, *obj, *doc);
        write_object(w, d, *obj, *doc);
    }
}

} // namespace

const char *type_name(int blobmsg_type)
{
    switch (blobmsg_type) {
    case BLOBMSG_TYPE_ARRAY:
        return "array";
    case BLOBMSG_TYPE_TABLE:
        return "table";
    case BLOBMSG_TYPE_STRING:
        return "string";
    case BLOBMSG_TYPE_INT64:
        return "int64";
    case BLOBMSG_TYPE_INT32:
        return "int32";
    case BLOBMSG_TYPE_INT16:
        return "int16";
    case BLOBMSG_TYPE_INT8:
        return "bool (int8)";
    case BLOBMSG_TYPE_DOUBLE:
        return "double";
    default:
        return "any";
    }
}

Document render(std::span<const Daemon> daemons)
{
    Document doc;
    Writer w(doc.errors);
    w.line("# Bus API");
    w.line();
    w.line("<!-- Written by docs/apidoc from the daemons' method and policy tables and the");
    w.line("     documentation beside them; do not edit. Refresh with `make api-doc`. -->");
    w.line();
    w.line("Every object and method the daemons register on the bus. Clients call a method with");
    w.line(
        "`ubus call OBJECT METHOD '{...}'` (a JSON table of arguments). Argument names and types");
    w.line(
        "are those of the method's policy, the same that `ubus -v list` shows; `bool` travels as");
    w.line(
        "a blobmsg INT8 and any value other than 0 is true. A policy makes no argument mandatory:");
    w.line("the column *required* marks those the handler refuses to go without. A method marked");
    w.line("*not built yet* is registered with its policy but not implemented.");
    w.line();
    w.line("| daemon | object | methods | not built yet |");
    w.line("| --- | --- | ---: | ---: |");
    for (const Daemon &d : daemons)
        for (const ubus_object *obj : d.registered)
            w.put("| ", d.name, " | `", text(obj->name), "` | ",
                  std::to_string(methods_of(*obj).size()), " | ",
                  std::to_string(not_built_count(d, *obj)), " |\n");
    w.line();
    for (const Daemon &d : daemons) write_daemon(w, d);
    // One trailing newline.
    while (w.out().size() >= 2 && w.out().ends_with("\n\n")) w.out().pop_back();
    doc.markdown = std::move(w.out());
    return doc;
}

} // namespace api_doc
