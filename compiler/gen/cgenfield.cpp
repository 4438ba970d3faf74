// Code generation of field references e.f. The result is always a variable
// whose descriptor points at a field slot of a record block; the slot is
// chosen at run time by a switch on the record number, with a run-time
// lookup by name for record types the compiler never saw. Objects of
// classes find their methods in the class's method vector.
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/driver/cdiag.h"
#include "compiler/driver/ccontext.h"
#include "compiler/driver/cswitch.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "compiler/gen/cgen.h"
#include "compiler/infer/cinfer.h"
#include "compiler/infer/typevec.h"
#include "support/rttypes.h"

namespace tarkc {

namespace {

// gen_deref's form for a value of unknown class.
constexpr int DerefAnyForm = 0;

char *field_name(ast_node *node) { return child(node, 1)->u[0].str; }

// The record expression's type that inference recorded for the node; any
// type when there is none.
type_handle *record_type(ast_node *node, type_handle *any) {
  if (node->args && node->args->n > 0) return node->args->slots[0];
  any->vec = tv_universal();
  return any;
}

bool allows_record(type_handle *type, const rec_entry *rec) {
  const bit_group &g = current_type_layout().types[support::TypeRecord];
  if (g.count == 0 || rec->rec_num < 0 || rec->rec_num >= g.count) return false;
  int bit = g.first + rec->rec_num;
  return (tv_word(type, bit / 32) >> (bit % 32)) & 1;
}

// Whether the record's own fields (after the class state's method fields
// were taken off) still hold the name.
bool declares(const rec_entry *rec, const char *name) {
  for (fldname *f = rec->fields; f; f = f->next)
    if (f->name == name) return true;
  return false;
}

bool ends_with(const char *s, const char *suffix) {
  size_t n = std::strlen(s), m = std::strlen(suffix);
  return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// The method vector of a class record and the field's place in it.
struct method_place {
  gsym_entry *vector = nullptr;
  int global = -1;  // the vector's global index
  int index = -1;   // the field's index in it
};
method_place method_of(context &ctx, const rec_entry *rec, char *name) {
  method_place m;
  gsym_entry *g = gbl_lookup(ctx, rec->name);
  m.vector = g ? method_vector_of(ctx, g) : nullptr;
  if (!m.vector) return m;
  m.index = method_index(ctx, m.vector, name);
  if (m.index >= 0) m.global = method_vector_index(m.vector);
  return m;
}

// The record expression R. A named variable is used in place; anything else
// is generated and dereferenced in place when it may be a variable (deref
// set: always). Then the field name's line; for the method field of an
// apply (self set) a dereferenced copy becomes the apply's self location.
value_loc *prepare_record(context &ctx, ast_node *node, bool deref, bool self) {
  ast_node *e = child(node, 0);
  value_loc *rec;
  if (lsym_entry *v = one_named_var(ctx, e)) {
    gen_expr(ctx, node, e, &ignore_loc);
    rec = named_var_loc(v);
  } else {
    rec = gen_expr(ctx, node, e, nullptr);
    if (deref || may_hold_vars(ctx, e)) {
      if (wopt_on(ctx, 2) == 1 && plain_var_kind(deref_kind(ctx, e)))
        gen_plain_deref(rec);
      else
        gen_deref(rec, rec, DerefAnyForm);
    }
  }
  gen_line(ctx, child(node, 1));
  if (self && cur_apply.apply && cur_apply.field == node) {
    value_loc *s = tmp_loc(alloc_tend(1, &cur_apply.callee_life));
    gen_deref(rec, s, DerefAnyForm);
    cur_apply.self = s;
  }
  return rec;
}

// The error 107 unless the value is a record.
void check_record(context &ctx, ast_node *node, value_loc *rec, const char *label_text) {
  if (!arg_may_be_other(ctx, node, 0, support::TypeRecord)) return;
  code_elem *ok = new_label(label_text, 0);
  place_before(ok);
  add_if_jump(make_text({T_str("("), T_loc(rec), T_str(").dword == D_Record")}), ok);
  add_text({T_str("err_msg(107, &"), T_loc(rec), T_str(");")});
  if (ctx.sw.opt_err_conv) add_jump(on_failure);
  cursor_after(ok);
}

void line(const char *s) { add_text({T_str(s)}); }

void case_line(const rec_entry *rec) {
  add_text({T_str("   case "), T_int(rec->rec_num), T_str(":")});
}

void method_case_line(const rec_entry *rec, gsym_entry *vector) {
  add_text({T_str("   case "), T_int(rec->rec_num), T_str(":"), T_str(" /* "),
            T_str(vtbl_name(vector)), T_str(" */")});
}

void field_ptr_line(int index) {
  add_text({T_str("      r_dp = &r_rp->fields["), T_int(index), T_str("];")});
}

void rp_from(value_loc *rec) {
  add_text({T_str("struct b_record *r_rp = (struct b_record *) BlkLoc("), T_loc(rec), T_str(");")});
}

void rp_from_global(int global) {
  add_text({T_str("struct b_record *r_rp = (struct b_record *)BlkLoc(globals["), T_int(global),
            T_str("]);")});
}

void var_from_dp(value_loc *res) {
  add_text({T_loc(res), T_str(".dword = D_Var + ((word *)r_dp - (word *)r_rp);")});
}

void var_from_index(value_loc *res, int index) {
  add_text({T_loc(res), T_str(".dword = D_Var + ((word *)&r_rp->fields["), T_int(index),
            T_str("] - (word *)r_rp);")});
}

// "VarLoc(" res ") = (dptr)r_rp;", at the margin or in a case.
void var_loc(value_loc *res) { add_text({T_str("VarLoc("), T_loc(res), T_str(") = (dptr)r_rp;")}); }
void case_var_loc(value_loc *res) {
  add_text({T_str("      VarLoc("), T_loc(res), T_str(") = (dptr)r_rp;")});
}

// With error conversion a converted error 207 fails the reference.
void must_fail_test(context &ctx) {
  if (ctx.sw.opt_err_conv) add_if_jump(make_text({T_str("r_must_fail")}), on_failure);
}

// "   }", the failure test, the variable, "}".
void common_end(context &ctx, value_loc *res) {
  line("   }");
  must_fail_test(ctx);
  var_from_dp(res);
  var_loc(res);
  line("}");
}

void lookup_default(context &ctx, value_loc *rec, const char *name) {
  line("   default:");
  add_text(
      {T_str("      if ((fld_idx = view_fldlookup(&r_rp, \""), T_str(name), T_str("\")) < 0) {")});
  add_text({T_str("         err_msg(207, &"), T_loc(rec), T_str(");")});
  if (ctx.sw.opt_err_conv) line("         r_must_fail = 1;");
  line("         }");
  line("      else");
  line("         r_dp = &r_rp->fields[fld_idx];");
}

struct candidates {
  std::vector<rec_entry *> cls;  // class-state records
  int methods = 0;               // those whose method vector holds the field
  std::vector<rec_entry *> plain;
};

void classify(context &ctx, rec_entry *rec, char *name, candidates *c) {
  gsym_entry *g = gbl_lookup(ctx, rec->name);
  if (!g) return;
  if (g->flags & F_ClassState) {
    c->cls.push_back(rec);
    if (method_of(ctx, rec, name).index >= 0) c->methods++;
  } else if (g->flags & F_Record) {
    c->plain.push_back(rec);
  }
}

// The records the record expression may be, by type; by the records that
// declare the field when the type names none.
candidates classify_candidates(context &ctx, ast_node *node) {
  char *name = field_name(node);
  candidates c;
  type_handle any{};
  type_handle *type = record_type(node, &any);
  std::vector<rec_entry *> recs;
  for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next) recs.push_back(r);
  // In record-number order.
  std::vector<rec_entry *> by_num(recs.rbegin(), recs.rend());
  for (rec_entry *r : by_num)
    if (allows_record(type, r)) classify(ctx, r, name, &c);
  if (c.cls.empty() && c.plain.empty())
    if (fld_entry *f = fld_lookup(ctx, name))
      for (fld_rec_pos *p = f->rlist; p; p = p->next)
        if (!ends_with(p->rec->name, "__methods")) classify(ctx, p->rec, name, &c);
  return c;
}

// The records that e of e.f may be whose type has the field "__m" and not f
// (class states keep their method vectors): the run time finds f in the
// record's methods record, as the machine does for such objects.
std::vector<rec_entry *> object_records(context &ctx, ast_node *node) {
  char *name = field_name(node);
  std::vector<rec_entry *> out;
  type_handle any{};
  type_handle *type = record_type(node, &any);
  for (rec_entry *r = ctx.sym.rec_lst; r; r = r->next) {
    if (!allows_record(type, r) || declares(r, name)) continue;
    gsym_entry *g = gbl_lookup(ctx, r->name);
    if (!g || (g->flags & F_ClassState) || !(g->flags & F_Record)) continue;
    for (fldname *f = r->fields; f; f = f->next)
      if (std::strcmp(f->name, "__m") == 0) {
        out.push_back(r);
        break;
      }
  }
  return out;
}

bool is_call(const ast_node *n) {
  return n &&
         (n->kind == N_Apply || n->kind == N_Invok || n->kind == N_InvProc || n->kind == N_InvRec);
}

// o.m where o may be a class instance or a plain record: is_obj chooses at
// run time between the record-instance switch and the class-instance one.
value_loc *gen_ambiguous(context &ctx, ast_node *parent, ast_node *node, const candidates &c,
                         value_loc *rslt) {
  char *name = field_name(node);
  if (ctx.sw.lang_mode != LM_Ambig && ctx.sw.verbosity > 3)
    std::printf(
        "Detected ambiguous code at line: %d col: %d file: %s\nvelmar-mode is now LM_Ambig\n",
        node->line, node->column, node->file ? node->file : "");
  ctx.sw.lang_mode = LM_Ambig;
  value_loc *rec = prepare_record(ctx, node, false, true);
  value_loc *res = rslt ? rslt : target_loc(nullptr, node->result_life);

  line("{");
  rp_from(rec);
  if (ctx.sw.opt_err_conv) line("int r_must_fail = 0; (void)r_must_fail;");
  code_elem *cls_inst = new_label("is cls-inst", 0);
  code_elem *end = new_label("end disambig", LF_BoundEnd);
  cd_add(cls_inst);
  cd_add(end);
  cur_block->cursor = cls_inst->prev;
  code_elem *test = new_elem(cd_if);
  test->cond = make_text({T_str("(r_signal = is_obj("), T_loc(rec), T_str("))")});
  test->then = new_goto(cls_inst);
  cd_add(test);

  line("{ /* printf(\"%d disambig: rec-inst\\n\",__LINE__); */");
  line("dptr r_dp = NULL; int fld_idx = -1; (void)r_dp; (void)fld_idx;");
  line("switch (r_rp->recdesc->Proc.recnum) {");
  if (ctx.sw.opt_type_infer) {
    fld_entry *f = fld_lookup(ctx, name);
    for (rec_entry *r : c.plain)
      for (fld_rec_pos *p = f ? f->rlist : nullptr; p; p = p->next)
        if (p->rec == r) {
          case_line(r);
          field_ptr_line(p->index);
          line("      break;");
          break;
        }
  }
  lookup_default(ctx, rec, name);
  common_end(ctx, res);
  add_jump(end);

  cursor_after(cls_inst);
  line("{ /* printf(\"%d: disambig: cls-inst\\n\",__LINE__); */");
  line("dptr r_dp = NULL; int fld_idx = -1; (void)r_dp; (void)fld_idx;");
  line("switch (r_rp->recdesc->Proc.recnum) {");
  if (ctx.sw.opt_type_infer)
    for (rec_entry *r : c.cls) {
      method_place m = method_of(ctx, r, name);
      if (m.index < 0 || m.global < 0) continue;
      method_case_line(r, m.vector);
      record_field_ptr(m.global, m.index);
      line("      break;");
    }
  line("   default:");
  add_text({T_str("      if ((r_rp = vtbl_of("), T_loc(rec),
            T_str(")) != NULL && (fld_idx = fldlookup(r_rp, \""), T_str(name),
            T_str("\")) >= 0)")});
  line("         r_dp = &r_rp->fields[fld_idx];");
  line("      else {");
  add_text({T_str("         err_msg(207, &"), T_loc(rec), T_str(");")});
  if (ctx.sw.opt_err_conv) line("         r_must_fail = 1;");
  line("         }");
  line("      break;");
  common_end(ctx, res);
  // The block opened before the test, which holds r_rp, ends here, before
  // the jump: text after an unconditional jump is dead code that the
  // optimiser drops, and the block would stay open in the C.
  line("}");
  add_jump(end);
  cursor_after(end);

  // The invocation adds the argument adjustment of a record instance.
  parent->kind = N_Empty;
  return res;
}

// The plain path: a case per record that declares the field, one assignment
// per run of records with the same index; class records that lack it read
// their method vector. Every other record, and every record when no
// declared record has the field, is looked up by name at run time: records
// the run time makes (rows, a file's status, a received message) carry no
// number of the program's and may have any field, and may reach any
// reference whatever inference says of the record's type, so no reference
// indexes the record without its number's case.
value_loc *gen_plain_field(context &ctx, ast_node *node, value_loc *rslt) {
  char *name = field_name(node);
  // The slot of a method call's inserted argument is this reference's, not
  // that of one inside its record expression.
  value_loc *self = method_self_loc;
  method_self_loc = nullptr;
  value_loc *rec = prepare_record(ctx, node, true, false);
  check_record(ctx, node, rec, "is record");
  value_loc *res = target_loc(rslt, node->result_life);
  fld_entry *f = fld_lookup(ctx, name);

  line("{");
  rp_from(rec);
  if (ctx.sw.opt_err_conv) line("int r_must_fail = 0; (void)r_must_fail;");
  line("dptr r_dp = NULL; int fld_idx=-1;");
  line("switch (r_rp->recdesc->Proc.recnum) {");
  for (fld_rec_pos *p = f ? f->rlist : nullptr; p;) {
    if (!declares(p->rec, name)) {
      method_place m = method_of(ctx, p->rec, name);
      if (m.global >= 0) {
        case_line(p->rec);
        record_field_ptr(m.global, m.index);
        line("      break;");
      }
      p = p->next;
      continue;
    }
    int at = p->index;
    for (; p && declares(p->rec, name) && p->index == at; p = p->next) case_line(p->rec);
    field_ptr_line(at);
    line("      break;");
  }
  std::vector<rec_entry *> objects;
  if (self) objects = object_records(ctx, node);
  for (rec_entry *r : objects) case_line(r);
  if (!objects.empty()) {
    // The method and the argument that goes before the call's own ones;
    // the callee is then no variable, which tells the invocation so.
    add_text({T_str("      if (method_field(&"), T_loc(rec), T_str(", \""), T_str(name),
              T_str("\", &"), T_loc(res), T_str(", &"), T_loc(self), T_str(") < 0) {")});
    if (ctx.sw.opt_err_conv) line("         r_must_fail = 1;");
    line("         }");
    line("      break;");
  }
  lookup_default(ctx, rec, name);
  if (objects.empty()) {
    common_end(ctx, res);
    return res;
  }
  line("   }");
  must_fail_test(ctx);
  line("if (r_dp != NULL) {");
  var_from_dp(res);
  var_loc(res);
  line("}");
  line("}");
  return res;
}

}  // namespace

value_loc *method_self_loc = nullptr;

bool object_method_call(context &ctx, ast_node *field) {
  if (field == nullptr || field->kind != N_Field) return false;
  candidates c = classify_candidates(ctx, field);
  if (!c.cls.empty() && c.methods > 0) return false;
  return !object_records(ctx, field).empty();
}

value_loc *gen_field_ref(context &ctx, ast_node *parent, ast_node *node, value_loc *rslt) {
  // The method field of an apply belongs to the apply, whatever lies between.
  if (cur_apply.apply && cur_apply.field == node) parent = cur_apply.apply;
  if (is_call(parent)) {
    candidates c = classify_candidates(ctx, node);
    if (!c.cls.empty() && c.methods > 0) {
      if (c.plain.empty()) {
        if (value_loc *loc =
                gen_method_field(ctx, node, c.cls.data(), static_cast<int>(c.cls.size()), rslt))
          return loc;
      } else {
        return gen_ambiguous(ctx, parent, node, c, rslt);
      }
    }
  }
  return gen_plain_field(ctx, node, rslt);
}

value_loc *gen_method_field(context &ctx, ast_node *node, rec_entry **class_recs, int count,
                            value_loc *rslt) {
  char *name = field_name(node);
  if (count == 1) {
    method_place m = method_of(ctx, class_recs[0], name);
    if (m.index < 0 || m.global < 0) return nullptr;
    value_loc *rec = prepare_record(ctx, node, false, true);
    if (arg_may_be_other(ctx, node, 0, support::TypeRecord)) {
      // The object is checked before the vector is: o.m() with o no record
      // is the error 107 on o, and an unset vector is never read.
      check_record(ctx, node, rec, "is record");
      code_elem *ok = new_label("is record", 0);
      place_before(ok);
      add_if_jump(make_text({T_str("(globals["), T_int(m.global), T_str("]).dword == D_Record")}),
                  ok);
      add_text({T_str("err_msg(107, &globals["), T_int(m.global), T_str("]);")});
      if (ctx.sw.opt_err_conv) add_jump(on_failure);
      cursor_after(ok);
    }
    value_loc *res = target_loc(rslt, node->result_life);
    line("{");
    rp_from_global(m.global);
    if (ctx.sw.opt_err_conv) line("int r_must_fail = 0; (void)r_must_fail;");
    var_from_index(res, m.index);
    var_loc(res);
    line("}");
    return res;
  }

  bool any = false;
  for (int i = 0; i < count && !any; i++) {
    method_place m = method_of(ctx, class_recs[i], name);
    any = m.index >= 0 && m.global >= 0;
  }
  if (!any) return nullptr;
  value_loc *rec = prepare_record(ctx, node, false, true);
  check_record(ctx, node, rec, "invok-methods: is record");
  value_loc *res = target_loc(rslt, node->result_life);
  line("{");
  rp_from(rec);
  // A converted error 207 fails the reference instead of leaving the result
  // unset.
  if (ctx.sw.opt_err_conv) line("int r_must_fail = 0; (void)r_must_fail;");
  line("dptr r_dp = NULL; int fld_idx = -1; (void)r_dp; (void)fld_idx;");
  line("switch (r_rp->recdesc->Proc.recnum) {");
  for (int i = 0; i < count; i++) {
    method_place m = method_of(ctx, class_recs[i], name);
    if (m.index < 0 || m.global < 0) continue;
    method_case_line(class_recs[i], m.vector);
    add_text(
        {T_str("      r_rp = (struct b_record *)BlkLoc(globals["), T_int(m.global), T_str("]);")});
    var_from_index(res, m.index);
    case_var_loc(res);
    line("      break;");
  }
  line("   default:");
  add_text({T_str("      err_msg(207, &"), T_loc(rec), T_str(");")});
  if (ctx.sw.opt_err_conv) line("      r_must_fail = 1;");
  line("      break;");
  line("   }");
  must_fail_test(ctx);
  line("}");
  return res;
}

}  // namespace tarkc
