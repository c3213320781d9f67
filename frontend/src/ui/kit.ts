// The UI component kit: Element Plus, only the parts the screens use (modal dialogs, text inputs,
// the one notification), each with its own styles and the kit's own default texts.
import type { App } from "vue";
import { ElButton, ElDialog, ElInput } from "element-plus";
import "element-plus/es/components/button/style/css";
import "element-plus/es/components/dialog/style/css";
import "element-plus/es/components/input/style/css";
import "element-plus/es/components/notification/style/css";

export { ElNotification } from "element-plus";

export function installKit(app: App): void {
  app.use(ElButton).use(ElDialog).use(ElInput);
}
