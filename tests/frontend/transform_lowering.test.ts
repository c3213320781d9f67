// @vitest-environment node
import { transform } from "lightningcss";
import { transformLowering } from "../../frontend/src/ui/transformLowering";

// The stylesheet as the build lowers it for the window's engine, then minified as the build does,
// so each rule reads as one line. (The printer writes a whole percentage of a custom property
// as "-7.0%".)
function lower(css: string): string {
  const options = {
    filename: "test.css",
    targets: { chrome: 102 << 16 },
  };
  const once = transform({
    ...options,
    code: Buffer.from(css),
    visitor: transformLowering,
  }).code;
  return transform({ ...options, code: once, minify: true }).code.toString();
}

const composed =
  "transform:translate(var(--lowered-translate-x,0px),var(--lowered-translate-y,0px)) " +
  "rotate(var(--lowered-rotate,0deg)) " +
  "scale(var(--lowered-scale-x,1),var(--lowered-scale-y,1))";

test("a checkbox's turned mark: each rule sets its own part and composes all three", () => {
  expect(
    lower(
      ".checkbox:before{rotate:45deg;transition:opacity .1s,rotate .3s .1s}" +
        ".checkbox:checked:before{translate:3.5% -7%}",
    ),
  ).toBe(
    `.checkbox:before{--lowered-rotate:45deg;${composed};transition:opacity .1s,transform .3s .1s}` +
      `.checkbox:checked:before{--lowered-translate-x:3.5%;--lowered-translate-y:-7.0%;${composed}}`,
  );
});

test("one value for both axes, variables, none, and keyframes", () => {
  expect(
    lower(
      ".a{translate:0 .5px}.s{scale:.9}.b{translate:var(--x) var(--y)}.c{scale:none}" +
        "@keyframes k{to{translate:0 -100%}}",
    ),
  ).toBe(
    `.a{--lowered-translate-x:0px;--lowered-translate-y:.5px;${composed}}` +
      `.s{--lowered-scale-x:.9;--lowered-scale-y:.9;${composed}}` +
      `.b{--lowered-translate-x:var(--x);--lowered-translate-y:var(--y);${composed}}` +
      `.c{--lowered-scale-x:1;--lowered-scale-y:1;${composed}}` +
      `@keyframes k{to{--lowered-translate-x:0px;--lowered-translate-y:-100.0%;${composed}}}`,
  );
});

test("forms the composed transform cannot hold are left as they are", () => {
  expect(
    lower(".a{rotate:x 10deg}.b{translate:calc(1px + 2%) 0}.c{scale:1 1 2}"),
  ).toBe(".a{rotate:x 10deg}.b{translate:calc(1px + 2%)}.c{scale:1 1 2}");
});
