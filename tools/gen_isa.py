#!/usr/bin/env python3
"""Generates the instruction-set table of zt9-isa from the maker's reference table.

    python3 tools/gen_isa.py path/to/table.toml > zt9-isa/gen/isa_table.inc

The output is committed; the build never runs this script. The same input gives the same bytes.
"""
import itertools
import re
import sys
import tomllib

SR_NAMES = ["reti", "rete", "retx", "rets", "sr4", "psr", "cnum", "uspn", "sspn", "icfgn",
            "icfgs", "icfg", "usp", "ssp", "sp", "pc"]

# Rows whose names the rest of the core relies on: (reference id, row syntax or None) -> name.
NAME_OVERRIDES = {
    ("li.u8", None): "r_mov_i_l2",
    ("li.modimm", None): "r_mov_h",
    ("call.xl", None): "call_i",
    ("bc.eq", None): "ifeq_goto_i",
    ("bc.ne", None): "ifne_goto_i",
    ("li.sr_u32", "sp = #i"): "sp_mov_i",
    ("li.sr_u32", "ssp = #i"): "ssp_mov_i",
    ("li.sr_u32", "usp = #i"): "usp_mov_i",
    ("rmw.or.r", None): "r_i_or_r",
    ("rmw.and.r", None): "r_i_and_r",
    ("lsl.rri", None): "r_mov_r_lsl_i",
    ("lsr.rri", None): "r_mov_r_lsr_i",
    ("asr.rri", None): "r_mov_r_asr_i",
    ("push.rl", None): "sp_mov_r_1",
    ("push.rmask", None): "sp_mov_r_2",
    ("push.rmask.c", None): "sp_mov_r_3",
    ("push.rets_rl", None): "sp_mov_rets_r_1",
    ("push.rets_rmask", None): "sp_mov_rets_r_2",
    ("push.rets_rmask.c", None): "sp_mov_rets_r_3",
    ("pop.rl", None): "r_1_mov_sp",
    ("pop.rmask", None): "r_2_mov_sp",
    ("pop.rets_rl", None): "rets_r_1_mov_sp",
    ("pop.rets_rmask", None): "rets_r_2_mov_sp",
    ("pop.pc_rl", None): "pc_r_1_mov_sp",
    ("pop.pc_rmask", None): "pc_r_2_mov_sp",
    ("rep", None): "rep_i_r",
    ("rep.i", None): "rep_i_i",
    ("testset.b", None): "testset_b_r",
    ("sti.r", None): "sti_r",
    ("cli.r", None): "cli_r",
    ("bne.and.ri", None): "if_r_i_ne_i_goto_i_l4",
    ("blts.rr.l", None): "ifs_r_lt_r_goto_i_3",
    ("add.f.rrr", None): "fpu_add",
    ("sub.f.rrr", None): "fpu_sub",
    ("mul.f.rrr", None): "fpu_mul",
}

OPWORDS = {
    "+": "add", "-": "sub", "|": "or", "^": "xor", "&": "and", "*": "mul", "/": "div",
    "%": "mod", "<<": "lsl", ">>": "lsr", ">>>": "asr", "<<<": "shl3", "<>": "ror",
    "<c>": "cyc", "==": "eq", "!=": "ne", "<": "lt", ">": "gt", "<=": "le", ">=": "ge",
    "~": "not", "!": "not",
}


def die(msg):
    sys.stderr.write("gen_isa: " + msg + "\n")
    sys.exit(1)


def parse_encoding(enc):
    mask = value = 0
    letters = {}
    for w, word in enumerate(enc):
        if len(word) != 16:
            die("bad encoding word " + word)
        for b, c in enumerate(word):
            pos = 16 * w + (15 - b)
            if c in "01":
                mask |= 1 << pos
                if c == "1":
                    value |= 1 << pos
            elif c == "-":
                pass
            else:
                letters.setdefault(c, []).append(pos)  # most significant first
    return mask, value, letters


def field_positions(name, spec, letters):
    order = spec.get("letters", name) if isinstance(spec, dict) else name
    pos = []
    for ch in order:
        if ch not in letters:
            die("field %s: letter %s not in encoding" % (name, ch))
        pos.extend(letters[ch])
    return pos  # most significant first


def ranges_of(pos_msb_first):
    """Contiguous runs, least significant piece first."""
    lsb = list(reversed(pos_msb_first))
    runs = []
    for p in lsb:
        if runs and runs[-1][1] + 1 == p:
            runs[-1][1] = p
        else:
            runs.append([p, p])
    return [tuple(r) for r in runs]


def set_field(mask, value, pos, v):
    n = len(pos)
    for i, p in enumerate(pos):
        bit = (v >> (n - 1 - i)) & 1
        mask |= 1 << p
        if bit:
            value |= 1 << p
        else:
            value &= ~(1 << p)
    return mask, value


def fkind(spec):
    return spec if isinstance(spec, str) else spec["kind"]


def slot(ranges, kind, print_, scale=1, bias=0, list_base=0, print_arg=0):
    if len(ranges) > 4:
        die("too many ranges")
    return dict(ranges=ranges, kind=kind, print=print_, scale=scale, bias=bias,
                list_base=list_base, print_arg=print_arg)


def srmask_text(v, width):
    names = [SR_NAMES[n] for n in range(width - 1, -1, -1) if (v >> n) & 1]
    return ", ".join(names)


TOKEN = re.compile(r"\{\{|\}\}|\{\+?[a-z]\}|.", re.S)


def build_row(ins, fixed, variant):
    """fixed: field -> raw value for expanded fields. variant: field -> 'zero' | 'nonzero'."""
    mask, value, letters = parse_encoding(ins["encoding"])
    fields = ins.get("fields", {})
    for f, v in fixed.items():
        mask, value = set_field(mask, value, field_positions(f, fields[f], letters), v)
    for f, var in variant.items():
        if var == "zero":
            mask, value = set_field(mask, value, field_positions(f, fields[f], letters), 0)
    syn = []   # row syntax pieces
    txt = []   # disassembly template pieces
    slots = []
    src = ins["syntax"]
    toks = TOKEN.findall(src)
    i = 0
    prev = ""
    while i < len(toks):
        t = toks[i]
        i += 1
        if t == "{{":
            syn.append("{"); txt.append("{{"); prev = "{"
            continue
        if t == "}}":
            syn.append("}"); txt.append("}}"); prev = "}"
            continue
        if t.startswith("{") and len(t) > 2:
            plus = t[1] == "+"
            f = t[-2]
            spec = fields[f]
            k = fkind(spec)
            opts = spec if isinstance(spec, dict) else {}
            pos = field_positions(f, spec, letters)
            rg = ranges_of(pos)
            if f in fixed:
                v = fixed[f]
                if k == "enum":
                    syn.append(opts["values"][v]); txt.append(opts["values"][v].replace("{", "{{").replace("}", "}}"))
                elif k == "sr":
                    syn.append(SR_NAMES[v]); txt.append(SR_NAMES[v])
                elif k == "srmask":
                    s = srmask_text(v, len(pos))
                    syn.append(s); txt.append(s)
                else:
                    die("fixed field kind " + k)
                prev = "x"
                continue
            n = len(slots)
            if k in ("gpr", "gpr_lo"):
                slots.append(slot(rg, 0, "Reg")); syn.append("R")
            elif k == "gpr_hi":
                slots.append(slot(rg, 2, "Reg", bias=-8)); syn.append("R")
            elif k == "pair":
                slots.append(slot(rg, 4, "Pair", scale=2)); syn.append("r_r")
            elif k == "pair_regs":
                if len(pos) != 5:
                    die("pair_regs width")
                pair_bits = pos[:3]
                a_bit, b_bit = pos[3], pos[4]
                slots.append(slot([(a_bit, a_bit)] + ranges_of(pair_bits), 0, "Reg"))
                slots.append(slot([(b_bit, b_bit)] + ranges_of(pair_bits), 0, "Reg"))
                syn.append("R,R")
                txt.append("{%d},{%d}" % (n, n + 1))
                prev = "x"
                continue
            elif k in ("uimm", "simm"):
                scale = opts.get("scale", 1)
                add = opts.get("add", 0)
                pr = "PlusDec" if plus else "Dec"
                if "zero_as" in opts:
                    za = opts["zero_as"]
                    if scale != 1 or add:
                        die("zero_as with scale")
                    if za == 32:
                        slots.append(slot(rg, 6, pr))
                    elif variant.get(f) == "zero":
                        slots.append(slot([], 5, pr, bias=za))
                    else:
                        slots.append(slot(rg, 0, pr))
                elif k == "simm":
                    slots.append(slot(rg, 1, pr, scale=scale))
                elif scale == 1 and add == 0:
                    slots.append(slot(rg, 0, pr))
                elif scale == 1:
                    slots.append(slot(rg, 2, pr, bias=-add))
                else:
                    slots.append(slot(rg, 4, pr, scale=scale, bias=-add))
                syn.append("+#i" if plus else "#i")
            elif k == "modimm":
                if sorted(pos) != list(range(16, 28)):
                    die("modimm not at bits 16-27 in " + ins["id"])
                inv = opts.get("invert", False)
                slots.append(slot([(16, 27)], 10 if inv else 9, "DecU" if opts.get("decimal") else "Hex"))
                syn.append("#h")
            elif k == "bit":
                slots.append(slot(rg, 7, "DecU")); syn.append("#i")
            elif k == "invbit":
                slots.append(slot(rg, 8, "DecU")); syn.append("#i")
            elif k == "rlist4":
                slots.append(slot(rg, 3, "RList4", list_base=4)); syn.append("R*1")
            elif k == "rmask":
                lead = opts.get("lead")
                arg = {None: 0, "rets": 1, "pc": 2}[lead]
                slots.append(slot(rg, 3, "RMask", print_arg=arg))
                syn.append((lead + ", R*2") if lead else "R*2")
            elif k == "srmask":
                slots.append(slot(rg, 3, "SrMask")); syn.append("S*2")
            else:
                die("field kind " + k)
            txt.append("{%d}" % n)
            prev = "x"
            continue
        # Literal text. Numbers the syntax prints become constant operands.
        if t.isdigit() and not re.match(r"[A-Za-z_.0-9]", prev or " "):
            num = t
            while i < len(toks) and toks[i].isdigit():
                num += toks[i]
                i += 1
            n = len(slots)
            slots.append(slot([], 5, "Const", bias=int(num)))
            syn.append("#i")
            txt.append("{%d}" % n)
            prev = "9"
            continue
        syn.append(t)
        txt.append(t)
        prev = t
    extra = []
    for role in ("then", "else"):
        f = ins.get("block", {}).get(role)
        if f:
            spec = fields[f]
            opts = spec if isinstance(spec, dict) else {}
            rg = ranges_of(field_positions(f, spec, letters))
            add = opts.get("add", 0)
            extra.append(slot(rg, 2 if add else 0, "Dec", bias=-add))
    syntax = "".join(syn)
    if syntax.endswith("  #"):
        syntax = syntax[:-3] + " #"
    if len(slots) > 8:
        die("more than 8 slots in " + ins["id"])
    return dict(mask=mask, value=value, syntax=syntax, text="".join(txt), slots=slots, extra=extra)


def natural_name(syntax):
    s = syntax
    paired = s.endswith(" #")
    if paired:
        s = s[:-2]
    toks = re.findall(r"\[|\]|\+\+|--|R\*\d|S\*\d|r_r|R|#[ih]|[a-z_][a-z0-9_]*|\d+|<c>=?|>>>=?|<<<=?|<>=?|<<=?|>>=?|[=!<>]=|[-+*/%|&^]=|[-+*/%|&^~!<>=]", s)
    words = []
    in_cond = s.startswith("if")
    depth = 0
    for t in toks:
        if t == "[":
            depth += 1
            continue
        if t == "]":
            depth -= 1
            continue
        if t in ("++", "--"):
            continue
        if depth and not re.match(r"[A-Za-z#]", t):
            continue
        if t in ("R", "R*1", "R*2"):
            words.append("r")
        elif t == "r_r":
            words.append("rr")
        elif t == "S*2":
            words.append("s")
        elif t == "#i":
            words.append("i")
        elif t == "#h":
            words.append("h")
        elif t == "=":
            words.append("mov")
        elif t.endswith("=") and t not in ("==", "!=", "<=", ">=") and t[:-1] in OPWORDS:
            words.append(OPWORDS[t[:-1]])
        elif t in OPWORDS:
            if in_cond and t == "&":
                continue
            words.append(OPWORDS[t])
        else:
            words.append(t.strip("_"))
    name = "_".join(w for w in words if w)
    if paired:
        name += "_p"
    return name or "row"


def flags_written(ins, by_id):
    notes = ins.get("notes", "")
    base = ins["id"][:-2] if ins["id"].endswith(".p") and ins["id"][:-2] in by_id else None
    if base:
        return flags_written(by_id[base], by_id)
    if re.search(r"N, Z, C \(carry out\) and V \(signed overflow\) are all written", notes):
        return 0xF
    if re.search(r"N and Z follow the result; C and V are kept", notes):
        return 0xC
    if re.search(r"N and Z follow the result, C is the last bit shifted out", notes):
        return 0xE
    if re.search(r"only C is written", notes):
        return 0x2
    return 0


def flags_read(syntax):
    if re.match(r"if(cs|cc|hi|ls|ge|lt|gt|le|eq|ne|mi|pl|vs|vc)\b", syntax):
        return 0xF
    if re.search(r"\+ c\b|- !c\b|<c>", syntax):
        return 0x2
    if re.search(r"\bpsr\b", syntax) and not syntax.startswith("psr =") and "= [sp++]" not in syntax:
        return 0xF
    return 0


def canon(syntax):
    s = syntax
    if s.endswith(" #"):
        s = s[:-2]
    return s


def main():
    path = sys.argv[1]
    data = tomllib.load(open(path, "rb"))
    forms = data["insn"]
    by_id = {f["id"]: f for f in forms}
    rows = []
    for ref_index, ins in enumerate(forms):
        fields = ins.get("fields", {})
        _, _, letters = parse_encoding(ins["encoding"])
        expand = []
        split = []
        for f, spec in fields.items():
            k = fkind(spec)
            w = len(field_positions(f, spec, letters))
            if k == "enum":
                expand.append((f, range(len(spec["values"]))))
            elif k == "sr":
                expand.append((f, range(16)))
            elif k == "srmask" and w <= 6:
                expand.append((f, range(1 << w)))
            elif k == "uimm" and isinstance(spec, dict) and spec.get("zero_as", 32) != 32:
                split.append(f)
        names = [e[0] for e in expand]
        for combo in itertools.product(*[e[1] for e in expand]):
            fixed = dict(zip(names, combo))
            for vs in itertools.product(*[("zero", "nonzero") for _ in split]):
                variant = dict(zip(split, vs))
                r = build_row(ins, fixed, variant)
                r["ref"] = ins["id"]
                r["ref_index"] = ref_index
                r["length"] = 2 * len(ins["encoding"])
                r["family"] = ins["group"]
                hw = ins.get("hw", {}).get("chip", "")
                if not hw and ins["id"].endswith(".p") and ins["id"][:-2] in by_id:
                    hw = by_id[ins["id"][:-2]].get("hw", {}).get("chip", "")  # a twin behaves as its plain form
                r["hw"] = {"": "HW_NONE", "resets": "HW_RESETS", "nop": "HW_NOP",
                           "unpredictable": "HW_UNPREDICTABLE"}.get(hw, "HW_AS" if hw.startswith("as:") else None)
                if r["hw"] is None:
                    die("hw " + hw)
                r["hw_as"] = hw[3:] if hw.startswith("as:") else ""
                r["flags_written"] = flags_written(ins, by_id)
                r["flags_read"] = flags_read(r["syntax"])
                r["examples"] = ins["examples"]
                rows.append(r)

    # Regions.
    for r in rows:
        if r["ref"] in ("bc.eq", "bc.ne"):
            r["region"] = 1
            r["group"] = "branch"
        elif (r["value"] & 0xFFFF) == 0xE53F and (r["mask"] & 0xFFFF) == 0xFFFF and r["length"] == 4:
            r["region"] = 0
            r["group"] = "fpu"
        else:
            r["region"] = 2
            r["group"] = "misc"

    # Names.
    forced = {}
    for r in rows:
        for key in ((r["ref"], r["syntax"]), (r["ref"], None)):
            if key in NAME_OVERRIDES:
                r["name"] = NAME_OVERRIDES[key]
                forced[r["name"]] = r
                break
    for r in rows:
        if "name" in r:
            continue
        base = natural_name(r["syntax"])
        if r["region"] == 0:
            base = "fpu_" + base
        r["base"] = base
    groups = {}
    for r in rows:
        if "name" not in r:
            groups.setdefault(r["base"], []).append(r)
    for base, grp in groups.items():
        if len(grp) == 1 and base not in forced:
            grp[0]["name"] = base
            continue
        lens = {r["length"] for r in grp}
        for r in grp:
            r["cand"] = base + ("_l%d" % r["length"] if len(lens) > 1 or base in forced else "")
        sub = {}
        for r in grp:
            sub.setdefault(r["cand"], []).append(r)
        for cand, g2 in sub.items():
            if len(g2) == 1 and cand not in forced:
                g2[0]["name"] = cand
            else:
                for k, r in enumerate(g2, 1):
                    r["name"] = "%s_%d" % (cand, k)
    seen = set()
    for r in rows:
        if r["name"] in seen:
            die("duplicate name " + r["name"])
        seen.add(r["name"])

    # Stored order: fpu, branch, main (6, 4, 2 bytes; more fixed bits first), then pair_mem_any.
    def key(r):
        return (r["region"], -r["length"], -bin(r["mask"]).count("1"), r["ref_index"])
    rows.sort(key=key)

    # Exact encodings: each example goes to the first row that matches it.
    def window_of(hexbytes):
        b = bytes(int(x, 16) for x in hexbytes.split())
        return int.from_bytes(b, "little"), len(b)
    # The weight of a row (what --coverage sums) is its number of examples: the examples are the
    # corpus, so rows without any weigh 0.
    for r in rows:
        r["exact"] = []
        r["weight"] = 0
    for r in rows:
        for hexbytes, _text in r["examples"]:
            w, n = window_of(hexbytes)
            if n != r["length"]:
                die("example length in " + r["ref"])
            if (w & r["mask"]) != r["value"]:
                continue
            first = next(x for x in rows if (w & x["mask"]) == x["value"])
            if first["ref"] != r["ref"]:
                die("example %s of %s decodes as %s" % (hexbytes, r["ref"], first["ref"]))
            if first is r:
                r["weight"] += 1
                if w not in r["exact"]:
                    r["exact"].append(w)

    out = []
    emit = out.append
    emit("// Generated by tools/gen_isa.py from the maker's instruction-set reference. Do not edit.")
    emit("// clang-format off")
    emit("namespace zt9::isa::gen {")
    emit("")
    emit("inline constexpr SlotSpec SLOTS[] = {")
    slot_index = {}
    all_slots = []
    for r in rows:
        r["slot_off"] = len(all_slots)
        all_slots.extend(r["slots"])
        r["extra_off"] = len(all_slots)
        all_slots.extend(r["extra"])
    for s in all_slots:
        rg = s["ranges"] + [(0, 0)] * (4 - len(s["ranges"]))
        emit("    {{{%s}}, %d, %d, %d, %d, 0, %d, Print::%s, %d}," % (
            ", ".join("{%d, %d}" % x for x in rg), len(s["ranges"]), s["scale"], s["bias"],
            s["list_base"], s["kind"], s["print"], s["print_arg"]))
    if not all_slots:
        emit("    {},")
    emit("};")
    emit("")
    emit("inline constexpr uint64_t EXACT[] = {")
    all_exact = []
    for r in rows:
        r["exact_off"] = len(all_exact)
        all_exact.extend(r["exact"])
    for k in range(0, len(all_exact), 6):
        emit("    " + " ".join("0x%xull," % w for w in all_exact[k:k + 6]))
    emit("};")
    emit("")

    def cstr(s):
        return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
    region_count = [0, 0, 0]
    for r in rows:
        region_count[r["region"]] += 1
    emit("inline constexpr size_t N_FPU = %d;" % region_count[0])
    emit("inline constexpr size_t N_BRANCH = %d;" % region_count[1])
    emit("inline constexpr size_t N_MAIN = %d;" % region_count[2])
    emit("")
    emit("#define ZT9_ROW(name, syntax, group, eo, en, so, sn, mask, value, weight, len, canon, ref, fam, text, hw, hwas, fr, fw, xo, xn) \\")
    emit("    IsaEntry{name, syntax, group, {}, std::span<const uint64_t>(EXACT + eo, en), std::span<const SlotSpec>(SLOTS + so, sn), mask, value, weight, len, canon, ref, fam, text, hw, hwas, fr, fw, std::span<const SlotSpec>(SLOTS + xo, xn)}")
    emit("inline constexpr IsaEntry ROWS[] = {")
    for r in rows:
        emit("    ZT9_ROW(%s, %s, %s, %d, %d, %d, %d, 0x%xull, 0x%xull, %d, %d, %s, %s, %s, %s, %s, %s, 0x%x, 0x%x, %d, %d)," % (
            cstr(r["name"]), cstr(r["syntax"]), cstr(r["group"]), r["exact_off"], len(r["exact"]),
            r["slot_off"], len(r["slots"]), r["mask"], r["value"], r["weight"], r["length"], cstr(canon(r["syntax"])),
            cstr(r["ref"]), cstr(r["family"]), cstr(r["text"]), r["hw"], cstr(r["hw_as"]),
            r["flags_read"], r["flags_written"], r["extra_off"], len(r["extra"])))
    emit("    // Fallback for pair memory words that match no other row.")
    emit('    IsaEntry{"pair_mem_any", "d[R] (pair) = R", "fpu", {}, {}, {}, 0xfff0ull, 0xec50ull, 0, 4, "d[R] (pair) = R", "", "memory", "", HW_UNPREDICTABLE, "", 0, 0, {}},')
    emit("};")
    emit("#undef ZT9_ROW")
    emit("")
    emit("}  // namespace zt9::isa::gen")
    emit("// clang-format on")
    sys.stdout.write("\n".join(out) + "\n")
    if len(sys.argv) > 3 and sys.argv[2] == "--examples":
        ex = ["// Generated by tools/gen_isa.py: the reference's examples (form id, bytes, printed text).",
              "// clang-format off"]
        for ins in forms:
            for hexbytes, text in ins["examples"]:
                ex.append("{%s, %s, %s}," % (cstr(ins["id"]), cstr(hexbytes), cstr(text)))
        ex.append("// clang-format on")
        with open(sys.argv[3], "w") as f:
            f.write("\n".join(ex) + "\n")
    sys.stderr.write("gen_isa: %d rows (fpu %d, branch %d, main %d), %d slots, %d exact\n" % (
        len(rows), region_count[0], region_count[1], region_count[2], len(all_slots), len(all_exact)))


if __name__ == "__main__":
    main()
