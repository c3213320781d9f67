import {
  createInvoke,
  type NativeBridge,
} from "../../frontend/src/api/transport";

type Handler = (callId: string, ok: boolean, payload: string) => void;

// A native side that records requests and answers them when told to.
function fakeBridge() {
  const handlers: Handler[] = [];
  const requests: {
    token: string;
    callId: string;
    name: string;
    args: string;
  }[] = [];
  const bridge: NativeBridge = {
    open_session: (done) => done("page-token"),
    request(token, callId, name, args) {
      requests.push({ token, callId, name, args });
    },
    answered: { connect: (h) => handlers.push(h) },
  };
  const answer = (callId: string, ok: boolean, payload: string) =>
    handlers.forEach((h) => h(callId, ok, payload));
  return { bridge, requests, answer };
}

async function settle() {
  await new Promise((r) => setTimeout(r, 0));
}

describe("invoke", () => {
  test("sends the name, the token, a fresh call id and the arguments as JSON text", async () => {
    const native = fakeBridge();
    const invoke = createInvoke(async () => native.bridge);
    void invoke("t_get_mod_by_id", { id: 9223372036854775807n });
    void invoke("t_local_mods_list");
    await settle();
    expect(native.requests).toEqual([
      {
        token: "page-token",
        callId: "1",
        name: "t_get_mod_by_id",
        args: '{"id":9223372036854775807}',
      },
      {
        token: "page-token",
        callId: "2",
        name: "t_local_mods_list",
        args: "{}",
      },
    ]);
  });

  test("resolves each call with its own answer, whatever the order", async () => {
    const native = fakeBridge();
    const invoke = createInvoke(async () => native.bridge);
    const first = invoke("t_create_set", { name: "a", description: "" });
    const second = invoke("t_load_kv", { k: "language" });
    await settle();
    native.answer("2", true, '"en"');
    native.answer("1", true, "9007199254740993");
    await expect(second).resolves.toBe("en");
    await expect(first).resolves.toBe(9007199254740993n);
  });

  test("rejects with the plain error text", async () => {
    const native = fakeBridge();
    const invoke = createInvoke(async () => native.bridge);
    const call = invoke("t_install_mod", { id: 7 });
    await settle();
    native.answer("1", false, "No mod 7 found in db");
    await expect(call).rejects.toBe("No mod 7 found in db");
  });

  test("ignores answers for calls it never made", async () => {
    const native = fakeBridge();
    const invoke = createInvoke(async () => native.bridge);
    const call = invoke("greet", { name: "x" });
    await settle();
    native.answer("99", true, '"stray"');
    native.answer("1", true, '"Hello"');
    await expect(call).resolves.toBe("Hello");
  });

  test("rejects every call when there is no native side", async () => {
    const invoke = createInvoke(() =>
      Promise.reject("the native bridge is not available"),
    );
    await expect(invoke("greet", { name: "x" })).rejects.toBe(
      "the native bridge is not available",
    );
  });
});
