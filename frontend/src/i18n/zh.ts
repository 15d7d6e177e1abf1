const zh = {
  app: {
    title: "GridLune 遥测分析",
    version: "版本 {{version}}",
    starting: "正在启动…",
    noToken: "此窗口不是由 GridLune 打开的。请打开程序打印的地址。",
  },
};
export default zh;
