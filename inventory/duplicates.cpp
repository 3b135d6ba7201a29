// find_duplicates: each path looked up with stat, which follows links and
// opens nothing, and the keys sorted so that equal ones sit together; the
// records kept for the copies.
#include "duplicates.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// What the kernel knows a tty by: its device number, which every node
// and link for it shares; any other file by its inode.
struct Key {
    unsigned kind; // S_IFCHR or S_IFBLK for a device, 0 for any other file
    unsigned long long major_part; // st_rdev for a device, else st_dev
    unsigned long long minor_part; // 0 for a device, else st_ino
    size_t index;
};

int by_key_then_index(const void *left, const void *right)
{
    const Key &a = *static_cast<const Key *>(left);
    const Key &b = *static_cast<const Key *>(right);
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1;
    if (a.major_part != b.major_part)
        return a.major_part < b.major_part ? -1 : 1;
    if (a.minor_part != b.minor_part)
        return a.minor_part < b.minor_part ? -1 : 1;
    return a.index < b.index ? -1 : a.index > b.index ? 1 : 0;
}

// A field's bytes into storage that holds the longest such field.
void copy_text(char *to, const RecordText &text)
{
    if (text.bytes != nullptr)
        memcpy(to, text.bytes, text.length);
}

bool same_file(const Key &a, const Key &b)
{
    return a.kind == b.kind && a.major_part == b.major_part
           && a.minor_part == b.minor_part;
}

} // namespace

bool find_duplicates(const char *const *ttys, size_t count, size_t *first_of)
{
    for (size_t i = 0; i < count; ++i)
        first_of[i] = i;
    Key *keys = static_cast<Key *>(calloc(count > 0 ? count : 1, sizeof(Key)));
    if (keys == nullptr)
        return false;
    size_t found = 0;
    for (size_t i = 0; i < count; ++i) {
        struct stat seen;
        if (stat(ttys[i], &seen) != 0)
            continue;
        unsigned kind = seen.st_mode & S_IFMT;
        keys[found++] = kind == S_IFCHR || kind == S_IFBLK
                            ? Key{kind, seen.st_rdev, 0, i}
                            : Key{0, seen.st_dev, seen.st_ino, i};
    }
    qsort(keys, found, sizeof(Key), by_key_then_index);
    // Within a group of one file the first argument sorts first.
    size_t group_first = 0;
    for (size_t at = 0; at < found; ++at) {
        if (at == 0 || !same_file(keys[at], keys[at - 1]))
            group_first = keys[at].index;
        else
            first_of[keys[at].index] = group_first;
    }
    free(keys);
    return true;
}

void free_plan(TtyPlan &plan, size_t count)
{
    if (plan.kept != nullptr)
        for (size_t i = 0; i < count; ++i)
            free(plan.kept[i]);
    free(plan.kept);
    free(plan.first_of);
    plan = TtyPlan{};
}

TtyPlan plan_copies(const char *const *ttys, size_t count)
{
    TtyPlan plan;
    plan.first_of = static_cast<size_t *>(calloc(count + 1, sizeof(size_t)));
    plan.kept = static_cast<KeptRecord **>(calloc(count + 1, sizeof(KeptRecord *)));
    if (plan.first_of == nullptr || plan.kept == nullptr
        || !find_duplicates(ttys, count, plan.first_of)) {
        free_plan(plan, count);
        return plan;
    }
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        size_t first = plan.first_of[i];
        if (first == i || plan.kept[first] != nullptr)
            continue;
        any = true;
        plan.kept[first] = static_cast<KeptRecord *>(malloc(sizeof(KeptRecord)));
        if (plan.kept[first] == nullptr) {
            free_plan(plan, count);
            return plan;
        }
    }
    if (!any)
        free_plan(plan, count);
    return plan;
}

void keep_record(const TtyPlan &plan, size_t index, const RecordFields &fields)
{
    KeptRecord *kept = plan.kept != nullptr ? plan.kept[index] : nullptr;
    if (kept == nullptr)
        return;
    kept->status = fields.status;
    kept->has_version = fields.version.bytes != nullptr;
    kept->has_hash = fields.hash.bytes != nullptr;
    kept->version_length = fields.version.length;
    kept->hash_length = fields.hash.length;
    kept->error_length = fields.error.length;
    kept->reason_length = fields.reason.length;
    copy_text(kept->version, fields.version);
    copy_text(kept->hash, fields.hash);
    copy_text(kept->error, fields.error);
    copy_text(kept->reason, fields.reason);
}

RecordFields copied_record(const TtyPlan &plan, size_t index, const char *const *ttys)
{
    size_t first = plan.first_of[index];
    const KeptRecord &kept = *plan.kept[first];
    RecordFields fields;
    fields.tty = RecordText{ttys[index], strlen(ttys[index])};
    fields.status = kept.status;
    if (kept.has_version)
        fields.version = RecordText{kept.version, kept.version_length};
    if (kept.has_hash)
        fields.hash = RecordText{kept.hash, kept.hash_length};
    fields.error = RecordText{kept.error, kept.error_length};
    fields.reason = RecordText{kept.reason, kept.reason_length};
    fields.duplicate_of = RecordText{ttys[first], strlen(ttys[first])};
    return fields;
}
