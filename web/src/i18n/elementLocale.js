import zhCn from 'element-plus/es/locale/lang/zh-cn'
import en from 'element-plus/es/locale/lang/en'

export function elementLocale(language) {
  return language === 'en-US' ? en : zhCn
}
