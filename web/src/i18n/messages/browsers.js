export default [
]
