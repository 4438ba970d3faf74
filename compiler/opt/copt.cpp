// Control-flow optimisation of code lists.
#include "compiler/opt/copt.h"
#include "compiler/driver/ccontext.h"

#include <vector>

#include "compiler/driver/cswitch.h"
#include "compiler/gen/ccode.h"

namespace tarkc {

namespace {

// Unlinks an element; its own next stays, so a walk standing on it goes on
// with what followed it.
void unlink(code_elem *e) {
  if (e->prev) e->prev->next = e->next;
  if (e->next) e->next->prev = e->prev;
}

// Puts e in old's place in its list.
void replace(code_elem *old, code_elem *e) {
  e->prev = old->prev;
  e->next = old->next;
  if (e->prev) e->prev->next = e;
  if (e->next) e->next->prev = e;
}

code_elem *first_elem(code_block *b) { return b->head.next; }

// The target of a signal-return action (a label or the resume element).
code_elem *ret_target(code_elem *action) { return action->sig ? action->sig->target : nullptr; }

bool all_ret_signals(code_elem *call) {
  for (sig_case *c = call->cases; c; c = c->next)
    if (!c->action || c->action->kind != cd_ret_signal || !ret_target(c->action)) return false;
  return true;
}

// Where a continuation call's failure goes; the resume element when the
// generator left none.
code_elem *fail_of(code_elem *call) { return call->fail ? call->fail : &resume_elem; }

// One call C of B whose continuation K has been optimised: K's suspension
// marks travel up, and with control-flow optimisation a K that only returns
// a signal or only calls on is passed over; else C takes the cases of the
// signals that K returns.
void finish_call(context &ctx, code_block *b, code_elem *c) {
  code_block *k = c->cont;
  if (k->flags & BF_Suspends) {
    c->call_flags |= 2;
    b->flags |= BF_Suspends;
  }
  if (ctx.sw.opt_control_flow) {
    code_elem *f = first_elem(k);
    if (!c->fname && f && f->kind == cd_ret_signal && ret_target(f)) {
      // The continuation only returns a signal: jump there directly.
      code_elem *t = ret_target(f);
      if (t == &resume_elem) t = fail_of(c);
      replace(c, new_jump(t, b));
      k->call_count--;
      return;
    }
    // A continuation that is one call and nothing else is called in its
    // place. Its cases must all return signals: a case that breaks would
    // leave the continuation itself, which has no code after the call.
    if (!c->fname && f && f->kind == cd_call && !f->next && all_ret_signals(f)) {
      k->call_count--;
      if (k->call_count > 0 && f->cont) f->cont->call_count++;
      c->fname = f->fname;
      c->args = f->args;
      c->cont = f->cont;
      c->call_flags = f->call_flags | (c->call_flags & 2);
      for (sig_case *fc = f->cases; fc; fc = fc->next) {
        code_elem *t = ret_target(fc->action);
        if (t == &resume_elem) t = fail_of(c);
        c->cases = new_sig_case(fc->signal, new_jump(t, b), c->cases);
      }
      return;
    }
    if (c->fname && f && f->kind == cd_call && !f->fname && !f->next && all_ret_signals(f)) {
      bool fits = true;
      for (sig_case *fc = f->cases; fc && fits; fc = fc->next) {
        code_elem *t = ret_target(fc->action);
        fits = t == fc->signal || (fc->signal != &resume_elem && t != &resume_elem);
      }
      if (fits) {
        k->call_count--;
        if (k->call_count > 0 && f->cont) f->cont->call_count++;
        c->cont = f->cont;
        for (sig_case *fc = f->cases; fc; fc = fc->next) {
          code_elem *t = ret_target(fc->action);
          if (t != &resume_elem) c->cases = new_sig_case(fc->signal, new_jump(t, b), c->cases);
        }
        return;
      }
    }
  }
  for (sig_use *u = k->sig_uses; u; u = u->next) {
    if (u->count <= 0) continue;
    if (u->target == &resume_elem) {
      // An operation resumes its own continuation.
      if (!c->fname) c->cases = new_sig_case(&resume_elem, new_jump(fail_of(c), b), c->cases);
    } else {
      c->cases = new_sig_case(u->target, new_jump(u->target, b), c->cases);
    }
  }
}

// A break action becomes a copy of a signal return or goto that follows
// the call; answers whether the case can still fall through.
bool settle_break(sig_case *c, code_elem *after) {
  if (after && after->kind == cd_ret_signal) {
    code_elem *copy = new_elem(cd_ret_signal);
    copy->sig = after->sig;
    after->sig->count++;
    c->action = copy;
    return false;
  }
  if (after && after->kind == cd_goto) {
    code_elem *copy = new_goto(after->target);
    c->action = copy;
    shorten_jump(copy);
    return false;
  }
  return true;
}

// Whether the label is among the labels and close braces right after e.
bool label_follows(code_elem *e, code_elem *label) {
  for (code_elem *n = e->next; n && (n->kind == cd_label || n->kind == cd_close_brace); n = n->next)
    if (n == label) return true;
  return false;
}

void optimise_call(code_elem *p) {
  code_elem *after = p->next;
  bool falls = false;
  for (sig_case *c = p->cases; c; c = c->next) {
    if (!c->action) {
      falls = true;
    } else if (c->action->kind == cd_break) {
      if (settle_break(c, after)) falls = true;
    } else if (c->action->kind == cd_goto) {
      shorten_jump(c->action);
    }
  }
  if (!falls) remove_dead_code(p);
  for (sig_case *c = p->cases; c; c = c->next) {
    if (c->action && c->action->kind == cd_goto && label_follows(p, c->action->target)) {
      c->action->target->refs--;
      c->action = new_elem(cd_break);
    }
  }
}

// Steps 5 and 6 over one block.
void optimise_list(context &ctx, code_block *b) {
  if (ctx.sw.opt_control_flow) {
    for (code_elem *p = b->head.next; p; p = p->next) {
      switch (p->kind) {
        case cd_ret_signal:
        case cd_proc_fail:
        case cd_proc_return: remove_dead_code(p); break;
        case cd_goto:
          shorten_jump(p);
          remove_dead_code(p);
          if (p->kind == cd_goto) drop_jump_to_next(p, p->target);
          break;
        case cd_if:
          if (p->then && p->then->kind == cd_goto) {
            shorten_jump(p->then);
            if (p->then->kind == cd_goto) drop_jump_to_next(p, p->then->target);
          }
          break;
        case cd_call:
          if (!p->cases)
            remove_dead_code(p);
          else
            optimise_call(p);
          break;
        default: break;
      }
    }
    code_elem *f = first_elem(b);
    if (f && f->kind == cd_ret_signal) b->flags |= BF_SigFunc;
  }
}

// One block on the walk's stack: the next call and create to look at.
struct opt_frame {
  code_block *block;
  code_elem *call;
  code_elem *create;
  bool call_waits;  // the call's continuation is being optimised
};

}  // namespace

void opt_code(context &ctx, code_block *block) {
  if (!block || (block->flags & BF_Visited)) return;
  std::vector<opt_frame> stack;
  block->flags |= BF_Visited;
  stack.push_back({block, block->calls, block->creates, false});
  while (!stack.empty()) {
    opt_frame &f = stack.back();
    if (f.call) {
      code_elem *c = f.call;
      code_block *k = c->cont;
      if (!k) {
        f.call = c->next_call;
        continue;
      }
      if (!f.call_waits && !(k->flags & BF_Visited)) {
        f.call_waits = true;
        k->flags |= BF_Visited;
        stack.push_back({k, k->calls, k->creates, false});  // f is no longer valid
        continue;
      }
      f.call_waits = false;
      f.call = c->next_call;
      finish_call(ctx, f.block, c);
      continue;
    }
    if (f.create) {
      code_block *body = f.create->body;
      f.create = f.create->next_create;
      if (body && !(body->flags & BF_Visited)) {
        body->flags |= BF_Visited;
        stack.push_back({body, body->calls, body->creates, false});
      }
      continue;
    }
    code_block *b = f.block;
    stack.pop_back();
    optimise_list(ctx, b);
  }
}

void shorten_jump(code_elem *jump) {
  // The chain of gotos each found right after the label of the one before;
  // each is set aside (kind 0) while what follows it is examined, so that a
  // cycle stops. Then the chain is settled from its far end back.
  struct link {
    code_elem *jump;
    code_elem *next;  // the first element after its label that is not a label
  };
  std::vector<link> chain;
  code_elem *j = jump;
  for (;;) {
    code_elem *e = j->target ? j->target->next : nullptr;
    while (e && e->kind == cd_label) e = e->next;
    j->kind = cd_head;
    chain.push_back({j, e});
    if (e && e->kind == cd_goto) {
      j = e;
      continue;
    }
    break;
  }
  for (size_t i = chain.size(); i-- > 0;) {
    code_elem *jj = chain[i].jump, *e = chain[i].next;
    jj->kind = cd_goto;
    if (!e) continue;
    code_elem *label = jj->target;
    if (e->kind == cd_ret_signal) {
      label->refs--;
      e->sig->count++;
      jj->kind = cd_ret_signal;
      jj->sig = e->sig;
      jj->target = nullptr;
    } else if (e->kind == cd_goto) {
      label->refs--;
      e->target->refs++;
      jj->target = e->target;
    }
  }
}

void remove_dead_code(code_elem *elem) {
  code_elem *e = elem->next;
  while (e) {
    if (e->kind == cd_open_brace) break;
    if (e->kind == cd_label && e->refs > 0) break;
    code_elem *next = e->next;
    if (e->kind != cd_close_brace) {
      drop_refs(e);
      unlink(e);
    }
    e = next;
  }
}

void drop_refs(code_elem *elem) {
  if (!elem) return;
  switch (elem->kind) {
    case cd_call:
      if (elem->cont) elem->cont->call_count--;
      for (sig_case *c = elem->cases; c; c = c->next) drop_refs(c->action);
      break;
    case cd_ret_signal:
      if (elem->sig) elem->sig->count--;
      break;
    case cd_goto:
      if (elem->target) elem->target->refs--;
      break;
    case cd_create:
      if (elem->body) elem->body->call_count--;
      break;
    case cd_if: drop_refs(elem->then); break;
    default: break;
  }
}

void drop_jump_to_next(code_elem *elem, code_elem *label) {
  if (!label_follows(elem, label)) return;
  unlink(elem);
  label->refs--;
}

}  // namespace tarkc
