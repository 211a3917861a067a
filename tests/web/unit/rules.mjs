// The C++ rules the page keeps copies of, from this build's rules dump
// (KALEIDO_RULES_DUMP names it); null without one, and the comparisons skip.
import { execFileSync } from 'node:child_process';

export const rules = process.env.KALEIDO_RULES_DUMP
  ? JSON.parse(execFileSync(process.env.KALEIDO_RULES_DUMP, { encoding: 'utf8' }))
  : null;
export const noRules = rules ? false : 'no KALEIDO_RULES_DUMP (the C++ rules dump)';
