// A native side for front-end unit tests: it records every request in the order it was sent and
// answers by the rules a test gives. A held command's answers wait until the test releases them,
// so a test can see what was sent before any answer arrived.
import type { Invoke } from "../../frontend/src/api/transport";

export type Rule = (args: Record<string, unknown>) => unknown;

export interface SentRequest {
  name: string;
  args: Record<string, unknown>;
}

interface HeldCall {
  name: string;
  settle(): void;
}

export interface FakeNative {
  invoke: Invoke;
  sent: SentRequest[];
  // The rule answers with its value; a thrown string rejects the request with that text.
  on(name: string, rule: Rule): FakeNative;
  returns(name: string, value: unknown): FakeNative;
  fail(name: string, error: string): FakeNative;
  hold(name: string): FakeNative;
  // Answers the requests held so far (of one command, or all), oldest first; later requests of
  // a held command are held again.
  release(name?: string): Promise<void>;
  names(): string[];
}

export function fakeNative(): FakeNative {
  const rules = new Map<string, Rule>();
  const holding = new Set<string>();
  let held: HeldCall[] = [];
  const sent: SentRequest[] = [];

  function answer(
    name: string,
    args: Record<string, unknown>,
  ): Promise<unknown> {
    const rule = rules.get(name);
    if (!rule) return Promise.reject(`no answer for ${name}`);
    try {
      return Promise.resolve(structuredClone(rule(args)));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  const invoke = (<T>(name: string, args: Record<string, unknown> = {}) => {
    sent.push({ name, args: structuredClone(args) });
    if (!holding.has(name)) return answer(name, args) as Promise<T>;
    return new Promise<T>((resolve, reject) => {
      held.push({
        name,
        settle: () => answer(name, args).then((v) => resolve(v as T), reject),
      });
    });
  }) as Invoke;

  const fake: FakeNative = {
    invoke,
    sent,
    on(name, rule) {
      rules.set(name, rule);
      return fake;
    },
    returns(name, value) {
      rules.set(name, () => value);
      return fake;
    },
    fail(name, error) {
      rules.set(name, () => {
        throw error;
      });
      return fake;
    },
    hold(name) {
      holding.add(name);
      return fake;
    },
    async release(name) {
      const now = held.filter((c) => !name || c.name === name);
      held = held.filter((c) => !now.includes(c));
      now.forEach((c) => c.settle());
      await flush();
    },
    names: () => sent.map((s) => s.name),
  };
  return fake;
}

// Lets every promise that is ready run.
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
}
