/*
 * Joins the ISA table with the DSP and ALU form lists by ref_id on the first lookup, then answers
 * from the row's index in that table. The joined result is constant afterwards, so returned
 * pointers stay valid until static destruction.
 */
#include "zt9/core/forms.hpp"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace zt9::core {

namespace {
struct Registry {
    std::vector<FormImpl> impls;    // by row index
    std::vector<uint8_t> present;   // by row index
};

const Registry& registry() {
    static const Registry reg = [] {
        std::unordered_map<std::string_view, const FormDef*> by_id;
        for (auto list : {dsp_forms(), alu_forms()})
            for (const FormDef& d : list)
                if (!by_id.emplace(d.ref_id, &d).second) {
                    std::fprintf(stderr, "internal error: form %.*s implemented twice\n", int(d.ref_id.size()),
                                 d.ref_id.data());
                    std::abort();
                }
        Registry r;
        auto table = isa::table();
        r.impls.resize(table.size());
        r.present.resize(table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            auto it = by_id.find(table[i].ref_id);
            if (it == by_id.end()) continue;
            FormParams p{};
            // A null prepare accepts the row with zeroed parameters; one that answers false leaves
            // present at 0, so form_impl returns nullptr for that row.
            if (it->second->prepare && !it->second->prepare(table[i], p)) continue;
            r.impls[i] = FormImpl{it->second->exec, p};
            r.present[i] = 1;
        }
        return r;
    }();
    return reg;
}
}  // namespace

const FormImpl* form_impl(const isa::IsaEntry& row) {
    auto table = isa::table();
    // The index comes from the row's address, so a copy of a table entry gets nullptr even when
    // its fields match.
    if (&row < table.data() || &row >= table.data() + table.size()) return nullptr;
    size_t i = size_t(&row - table.data());
    const Registry& r = registry();
    return r.present[i] ? &r.impls[i] : nullptr;
}

}  // namespace zt9::core
